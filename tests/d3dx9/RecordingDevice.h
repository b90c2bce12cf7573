// A Direct3D 9 device that only keeps the shader constant registers it is sent, for constant-table tests.
#pragma once

#include <d3d9.h>

#include <array>
#include <cstring>
#include <map>
#include <vector>

// Turns shader constant uploads into plain data that a test can read back from public members. The
// six constant setters pass their stage's map to one of three private helpers, which logs the call
// in one shared list and copies the values into that map. The rest of the device is inert:
// creation and query calls fail, while state, scene and draw calls report success and change
// nothing. Log and maps keep growing across calls until they are emptied, so a test that looks at
// one step alone has to empty them first.
class RecordingDevice : public IDirect3DDevice9 {
 public:
  // One entry stands for one setter call, not one register, so a test can see how uploads were
  // grouped. SetVertexShaderConstantF(4, data, 3) logs {false, 'F', 4, 3} and fills
  // vertexFloats[4], [5] and [6].
  struct Write {
    bool pixel;
    char kind;  // 'F', 'I' or 'B'
    UINT start;
    UINT count;
  };
  std::vector<Write> writes;
  // Keyed by register number. A register that was not sent has no entry, which sets it apart from
  // one that was sent zeros; reading with [] would add a zeroed entry and blur that, while find,
  // count and at do not.
  std::map<UINT, std::array<float, 4>> vertexFloats, pixelFloats;
  std::map<UINT, std::array<int, 4>> vertexInts, pixelInts;
  std::map<UINT, BOOL> vertexBools, pixelBools;

  // Clears the log and the maps together, so the two keep describing the same span of calls.
  void Forget() {
    writes.clear();
    vertexFloats.clear(), pixelFloats.clear(), vertexInts.clear(), pixelInts.clear();
    vertexBools.clear(), pixelBools.clear();
  }

  // The comma expression first nulls the caller's pointer, then yields E_NOINTERFACE, so object
  // itself must point to a valid pointer.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override { return *object = nullptr, E_NOINTERFACE; }
  // There is no reference count: the device does not delete itself on Release, and its lifetime
  // stays with whoever declared it.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // Here and in the other calls that return E_FAIL, the output arguments are left unwritten, so
  // callers must go by the result code.
  HRESULT GetDirect3D(IDirect3D9**) override { return E_FAIL; }
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS*) override { return E_FAIL; }
  HRESULT TestCooperativeLevel() override { return D3D_OK; }
  HRESULT Present(const RECT*, const RECT*, HWND, const void*) override { return D3D_OK; }
  HRESULT CreateTexture(UINT, UINT, UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DTexture9**, HANDLE*) override { return E_FAIL; }
  HRESULT CreateVertexBuffer(UINT, DWORD, DWORD, D3DPOOL, IDirect3DVertexBuffer9**, HANDLE*) override { return E_FAIL; }
  HRESULT CreateIndexBuffer(UINT, DWORD, D3DFORMAT, D3DPOOL, IDirect3DIndexBuffer9**, HANDLE*) override { return E_FAIL; }
  HRESULT SetViewport(const D3DVIEWPORT9*) override { return D3D_OK; }
  HRESULT GetViewport(D3DVIEWPORT9*) override { return E_FAIL; }
  HRESULT BeginScene() override { return D3D_OK; }
  HRESULT EndScene() override { return D3D_OK; }
  HRESULT Clear(DWORD, const void*, DWORD, D3DCOLOR, float, DWORD) override { return D3D_OK; }
  HRESULT SetRenderState(D3DRENDERSTATETYPE, DWORD) override { return D3D_OK; }
  HRESULT GetRenderState(D3DRENDERSTATETYPE, DWORD*) override { return E_FAIL; }
  HRESULT GetTexture(DWORD, IDirect3DBaseTexture9**) override { return E_FAIL; }
  HRESULT SetTexture(DWORD, IDirect3DBaseTexture9*) override { return D3D_OK; }
  HRESULT GetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD*) override { return E_FAIL; }
  HRESULT SetSamplerState(DWORD, D3DSAMPLERSTATETYPE, DWORD) override { return D3D_OK; }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE, UINT, UINT) override { return D3D_OK; }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE, INT, UINT, UINT, UINT, UINT) override { return D3D_OK; }
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9*, IDirect3DVertexDeclaration9**) override { return E_FAIL; }
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9*) override { return D3D_OK; }
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9**) override { return E_FAIL; }
  HRESULT CreateVertexShader(const DWORD*, IDirect3DVertexShader9**) override { return E_FAIL; }
  HRESULT SetVertexShader(IDirect3DVertexShader9*) override { return D3D_OK; }
  HRESULT GetVertexShader(IDirect3DVertexShader9**) override { return E_FAIL; }
  HRESULT SetStreamSource(UINT, IDirect3DVertexBuffer9*, UINT, UINT) override { return D3D_OK; }
  HRESULT SetIndices(IDirect3DIndexBuffer9*) override { return D3D_OK; }
  HRESULT GetBackBuffer(UINT, UINT, D3DBACKBUFFER_TYPE, IDirect3DSurface9**) override { return E_FAIL; }
  HRESULT GetRenderTarget(DWORD, IDirect3DSurface9**) override { return E_FAIL; }
  HRESULT CreateOffscreenPlainSurface(UINT, UINT, D3DFORMAT, D3DPOOL, IDirect3DSurface9**, HANDLE*) override {
    return E_FAIL;
  }
  HRESULT GetRenderTargetData(IDirect3DSurface9*, IDirect3DSurface9*) override { return E_FAIL; }
  HRESULT CreatePixelShader(const DWORD*, IDirect3DPixelShader9**) override { return E_FAIL; }
  HRESULT SetPixelShader(IDirect3DPixelShader9*) override { return D3D_OK; }
  HRESULT GetPixelShader(IDirect3DPixelShader9**) override { return E_FAIL; }

  HRESULT SetVertexShaderConstantF(UINT start, const float* data, UINT count) override {
    return Floats(false, vertexFloats, start, data, count);
  }
  HRESULT SetPixelShaderConstantF(UINT start, const float* data, UINT count) override {
    return Floats(true, pixelFloats, start, data, count);
  }
  HRESULT SetVertexShaderConstantI(UINT start, const int* data, UINT count) override {
    return Ints(false, vertexInts, start, data, count);
  }
  HRESULT SetPixelShaderConstantI(UINT start, const int* data, UINT count) override {
    return Ints(true, pixelInts, start, data, count);
  }
  HRESULT SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) override {
    return Bools(false, vertexBools, start, data, count);
  }
  HRESULT SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) override {
    return Bools(true, pixelBools, start, data, count);
  }
  // The stored constants cannot be fetched through the interface; tests read the maps instead.
  HRESULT GetVertexShaderConstantF(UINT, float*, UINT) override { return E_FAIL; }
  HRESULT GetVertexShaderConstantI(UINT, int*, UINT) override { return E_FAIL; }
  HRESULT GetVertexShaderConstantB(UINT, BOOL*, UINT) override { return E_FAIL; }
  HRESULT GetPixelShaderConstantF(UINT, float*, UINT) override { return E_FAIL; }
  HRESULT GetPixelShaderConstantI(UINT, int*, UINT) override { return E_FAIL; }
  HRESULT GetPixelShaderConstantB(UINT, BOOL*, UINT) override { return E_FAIL; }

 private:
  // Each register takes four floats, 16 bytes, so register start + i is read from data + 4 * i.
  // With start 2 and count 2, floats 0 to 3 go to register 2 and floats 4 to 7 to register 3. A
  // later write to the same register replaces the earlier values.
  HRESULT Floats(bool pixel, std::map<UINT, std::array<float, 4>>& registers, UINT start, const float* data, UINT count) {
    // Logged before the loop and whatever the count, so a call with count 0 still leaves an entry
    // though it touches no register.
    writes.push_back({pixel, 'F', start, count});
    for (UINT i = 0; i < count; ++i) std::memcpy(registers[start + i].data(), data + 4 * i, 16);
    return D3D_OK;
  }
  HRESULT Ints(bool pixel, std::map<UINT, std::array<int, 4>>& registers, UINT start, const int* data, UINT count) {
    writes.push_back({pixel, 'I', start, count});
    for (UINT i = 0; i < count; ++i) std::memcpy(registers[start + i].data(), data + 4 * i, 16);
    return D3D_OK;
  }
  // A boolean register holds a single BOOL, so data advances by one per register here, not by
  // four. The value is kept as sent, without reducing it to 0 or 1.
  HRESULT Bools(bool pixel, std::map<UINT, BOOL>& registers, UINT start, const BOOL* data, UINT count) {
    writes.push_back({pixel, 'B', start, count});
    for (UINT i = 0; i < count; ++i) registers[start + i] = data[i];
    return D3D_OK;
  }
};
