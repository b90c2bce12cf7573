// Our stand-in for the subset of <d3dx9.h> that the viewer and our tools use, with the documented values.
#pragma once

#include <d3d9.h>

// Supplies Direct3D 9 helper declarations: error codes, small maths types, shader constant tables,
// the shader assembler and texture loading. D3DXAssembleShader turns shader text into tokens held
// in an ID3DXBuffer, while D3DXGetShaderConstantTable reads shader tokens and yields an
// ID3DXConstantTable, through which values are set on a device. Matrices are stored by rows and
// follow Direct3D's row-vector convention, so transforms combine from left to right. The
// interfaces derive from IUnknown, so their lifetime is governed by reference counts.
#define _FACDD 0x876
// The severity bit is fixed at 1, so these codes are negative as an HRESULT and FAILED accepts
// them. Code 2900 is 0xB54, which gives 0x88760B54.
#define MAKE_DDHRESULT(code) MAKE_HRESULT(1, _FACDD, code)
#define D3DXERR_CANNOTMODIFYINDEXBUFFER MAKE_DDHRESULT(2900)
#define D3DXERR_INVALIDMESH MAKE_DDHRESULT(2901)
#define D3DXERR_CANNOTATTRSORT MAKE_DDHRESULT(2902)
#define D3DXERR_SKINNINGNOTSUPPORTED MAKE_DDHRESULT(2903)
#define D3DXERR_TOOMANYINFLUENCES MAKE_DDHRESULT(2904)
#define D3DXERR_INVALIDDATA MAKE_DDHRESULT(2905)

#define D3DX_PI ((FLOAT)3.141592654f)
// The parentheses keep an argument such as a + b whole. An argument of 90 gives about 1.5708.
#define D3DXToRadian(degree) ((degree) * (D3DX_PI / 180.0f))
// The conversion wraps to 0xFFFFFFFF, the largest UINT, so no practical size or count collides
// with it.
#define D3DX_DEFAULT ((UINT)-1)

// Maths types, with the constructors the real header has.
struct D3DXVECTOR3 : public D3DVECTOR {
  // A plain local variable keeps indeterminate values until assigned, whereas D3DXVECTOR3() with
  // empty parentheses gives zeros.
  D3DXVECTOR3() = default;
  // The coordinates belong to the base D3DVECTOR, and a constructor cannot name base members in
  // its initialiser list, hence the assignments.
  D3DXVECTOR3(FLOAT vx, FLOAT vy, FLOAT vz) {
    x = vx;
    y = vy;
    z = vz;
  }
};

struct D3DXVECTOR4 {
  D3DXVECTOR4() = default;
  D3DXVECTOR4(FLOAT vx, FLOAT vy, FLOAT vz, FLOAT vw) : x(vx), y(vy), z(vz), w(vw) {}
  FLOAT x, y, z, w;
};

struct D3DXMATRIX : public D3DMATRIX {
  D3DXMATRIX() = default;
  // Reads sixteen floats row by row, so the pointer must address at least that many: values[6]
  // lands in m[1][2], which is _23. Being explicit, it never turns a float pointer into a matrix
  // silently.
  explicit D3DXMATRIX(const FLOAT* values) {
    for (int i = 0; i < 16; ++i) m[i / 4][i % 4] = values[i];
  }
  D3DXMATRIX(FLOAT f11, FLOAT f12, FLOAT f13, FLOAT f14, FLOAT f21, FLOAT f22, FLOAT f23, FLOAT f24, FLOAT f31,
             FLOAT f32, FLOAT f33, FLOAT f34, FLOAT f41, FLOAT f42, FLOAT f43, FLOAT f44) {
    _11 = f11, _12 = f12, _13 = f13, _14 = f14;
    _21 = f21, _22 = f22, _23 = f23, _24 = f24;
    _31 = f31, _32 = f32, _33 = f33, _34 = f34;
    _41 = f41, _42 = f42, _43 = f43, _44 = f44;
  }
  // Indices count from zero, unlike the member names, so (3, 0) is _41. The range is not checked.
  FLOAT& operator()(UINT row, UINT column) { return m[row][column]; }
  FLOAT operator()(UINT row, UINT column) const { return m[row][column]; }
  // Walks the elements in row order, so offset 12 is _41. The pointer refers to this matrix's own
  // storage and must not outlive it.
  operator FLOAT*() { return &_11; }
  operator const FLOAT*() const { return &_11; }
};

D3DXMATRIX* WINAPI D3DXMatrixIdentity(D3DXMATRIX* out);
// With row vectors the left matrix acts first, so a full transform is built as world, then view,
// then projection.
D3DXMATRIX* WINAPI D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* left, const D3DXMATRIX* right);
D3DXMATRIX* WINAPI D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                                      const D3DXVECTOR3* up);
// The field of view is the full vertical angle in radians, and aspect is width divided by height.
D3DXMATRIX* WINAPI D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, FLOAT fovY, FLOAT aspect, FLOAT zNear, FLOAT zFar);
D3DXMATRIX* WINAPI D3DXMatrixTranslation(D3DXMATRIX* out, FLOAT x, FLOAT y, FLOAT z);

// Shader constant tables
typedef const char* D3DXHANDLE;
typedef D3DXHANDLE* LPD3DXHANDLE;

typedef enum _D3DXREGISTER_SET {
  D3DXRS_BOOL = 0,
  D3DXRS_INT4 = 1,
  D3DXRS_FLOAT4 = 2,
  D3DXRS_SAMPLER = 3,
  // Not a register set: the large value makes the enum occupy 32 bits.
  D3DXRS_FORCE_DWORD = 0x7fffffff
} D3DXREGISTER_SET;

typedef enum _D3DXPARAMETER_CLASS {
  D3DXPC_SCALAR = 0,
  D3DXPC_VECTOR = 1,
  // By rows, each register holds one row; by columns, each holds one column. A matrix of 4 rows
  // and 3 columns thus takes four registers by rows but three by columns.
  D3DXPC_MATRIX_ROWS = 2,
  D3DXPC_MATRIX_COLUMNS = 3,
  D3DXPC_OBJECT = 4,
  D3DXPC_STRUCT = 5,
  D3DXPC_FORCE_DWORD = 0x7fffffff
} D3DXPARAMETER_CLASS;

typedef enum _D3DXPARAMETER_TYPE {
  D3DXPT_VOID = 0,
  D3DXPT_BOOL = 1,
  D3DXPT_INT = 2,
  D3DXPT_FLOAT = 3,
  D3DXPT_STRING = 4,
  D3DXPT_TEXTURE = 5,
  D3DXPT_TEXTURE1D = 6,
  D3DXPT_TEXTURE2D = 7,
  D3DXPT_TEXTURE3D = 8,
  D3DXPT_TEXTURECUBE = 9,
  D3DXPT_SAMPLER = 10,
  D3DXPT_SAMPLER1D = 11,
  D3DXPT_SAMPLER2D = 12,
  D3DXPT_SAMPLER3D = 13,
  D3DXPT_SAMPLERCUBE = 14,
  D3DXPT_PIXELSHADER = 15,
  D3DXPT_VERTEXSHADER = 16,
  D3DXPT_PIXELFRAGMENT = 17,
  D3DXPT_VERTEXFRAGMENT = 18,
  D3DXPT_UNSUPPORTED = 19,
  D3DXPT_FORCE_DWORD = 0x7fffffff
} D3DXPARAMETER_TYPE;

typedef struct _D3DXCONSTANTTABLE_DESC {
  LPCSTR Creator;
  DWORD Version;
  UINT Constants;
} D3DXCONSTANTTABLE_DESC;

typedef struct _D3DXCONSTANT_DESC {
  LPCSTR Name;
  D3DXREGISTER_SET RegisterSet;
  // Index and count describe a range inside RegisterSet: index 4 with count 4 covers registers 4
  // to 7.
  UINT RegisterIndex;
  UINT RegisterCount;
  D3DXPARAMETER_CLASS Class;
  D3DXPARAMETER_TYPE Type;
  UINT Rows;
  UINT Columns;
  UINT Elements;
  UINT StructMembers;
  UINT Bytes;
  LPCVOID DefaultValue;
} D3DXCONSTANT_DESC;

struct ID3DXBuffer : public IUnknown {
  virtual LPVOID GetBufferPointer() = 0;
  virtual DWORD GetBufferSize() = 0;
};

// The order of the virtual methods fixes the vtable layout, so inserting or moving one breaks
// callers that are not rebuilt.
struct ID3DXConstantTable : public ID3DXBuffer {
  virtual HRESULT GetDesc(D3DXCONSTANTTABLE_DESC* description) = 0;
  // In D3DX the count goes in as the capacity of the description array and comes back as the
  // number filled in.
  virtual HRESULT GetConstantDesc(D3DXHANDLE constant, D3DXCONSTANT_DESC* description, UINT* count) = 0;
  virtual UINT GetSamplerIndex(D3DXHANDLE constant) = 0;
  virtual D3DXHANDLE GetConstant(D3DXHANDLE parent, UINT index) = 0;
  virtual D3DXHANDLE GetConstantByName(D3DXHANDLE parent, LPCSTR name) = 0;
  virtual D3DXHANDLE GetConstantElement(D3DXHANDLE constant, UINT index) = 0;
  virtual HRESULT SetDefaults(IDirect3DDevice9* device) = 0;
  virtual HRESULT SetValue(IDirect3DDevice9* device, D3DXHANDLE constant, LPCVOID data, UINT bytes) = 0;
  virtual HRESULT SetBool(IDirect3DDevice9* device, D3DXHANDLE constant, BOOL value) = 0;
  virtual HRESULT SetBoolArray(IDirect3DDevice9* device, D3DXHANDLE constant, const BOOL* values, UINT count) = 0;
  virtual HRESULT SetInt(IDirect3DDevice9* device, D3DXHANDLE constant, INT value) = 0;
  virtual HRESULT SetIntArray(IDirect3DDevice9* device, D3DXHANDLE constant, const INT* values, UINT count) = 0;
  virtual HRESULT SetFloat(IDirect3DDevice9* device, D3DXHANDLE constant, FLOAT value) = 0;
  virtual HRESULT SetFloatArray(IDirect3DDevice9* device, D3DXHANDLE constant, const FLOAT* values,
                                UINT count) = 0;
  virtual HRESULT SetVector(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXVECTOR4* vector) = 0;
  virtual HRESULT SetVectorArray(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXVECTOR4* vectors,
                                 UINT count) = 0;
  virtual HRESULT SetMatrix(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXMATRIX* matrix) = 0;
  virtual HRESULT SetMatrixArray(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXMATRIX* matrices,
                                 UINT count) = 0;
  // Sends the matrix with rows and columns swapped compared with SetMatrix, for shaders that
  // expect the opposite order.
  virtual HRESULT SetMatrixTranspose(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXMATRIX* matrix) = 0;
  virtual HRESULT SetMatrixPointerArray(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXMATRIX** matrices,
                                        UINT count) = 0;
  virtual HRESULT SetMatrixTransposeArray(IDirect3DDevice9* device, D3DXHANDLE constant, const D3DXMATRIX* matrices,
                                          UINT count) = 0;
  virtual HRESULT SetMatrixTransposePointerArray(IDirect3DDevice9* device, D3DXHANDLE constant,
                                                 const D3DXMATRIX** matrices, UINT count) = 0;
};

typedef ID3DXBuffer* LPD3DXBUFFER;
typedef ID3DXConstantTable* LPD3DXCONSTANTTABLE;

// On success the caller holds a reference to the table and must release it.
HRESULT WINAPI D3DXGetShaderConstantTable(const DWORD* function, ID3DXConstantTable** constantTable);

// The shader assembler. Macros and include handlers are not supported: they must be null.
typedef struct _D3DXMACRO {
  LPCSTR Name;
  LPCSTR Definition;
} D3DXMACRO, *LPD3DXMACRO;
struct ID3DXInclude;
typedef ID3DXInclude* LPD3DXINCLUDE;
HRESULT WINAPI D3DXAssembleShader(LPCSTR sourceData, UINT sourceDataLength, const D3DXMACRO* defines,
                                  LPD3DXINCLUDE include, DWORD flags, LPD3DXBUFFER* shader,
                                  LPD3DXBUFFER* errorMessages);
UINT WINAPI D3DXGetShaderSize(const DWORD* function);
// The high half tells the shader kind and the low half the version: vs_3_0 is 0xFFFE0300 and
// ps_3_0 is 0xFFFF0300.
DWORD WINAPI D3DXGetShaderVersion(const DWORD* function);

// Texture files
HRESULT WINAPI D3DXCreateTextureFromFileA(IDirect3DDevice9* device, LPCSTR sourceFile,
                                          IDirect3DTexture9** texture);
