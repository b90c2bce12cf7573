// The software Direct3D 9 device: its state, its targets and the renderer that draws into them.
//
// The methods are spread over one file per concept: device.cpp (creation, lifetime, scene bracket,
// clear), device_state.cpp (render and sampler states, viewport, bindings, constants), draw.cpp,
// present.cpp, and the object files (buffers, declarations, shaders, textures) for the Create calls.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "raster/pipeline.h"

namespace platform::d3d9 {

class Direct3D;
class VertexBuffer;
class IndexBuffer;
class VertexDeclaration;
class VertexShader;
class PixelShader;
class Texture;

// Samplers 0..15 of pixel shaders, then the displacement map sampler (256) and the four vertex
// texture samplers (257..260).
constexpr int kSamplerSlots = 21;
constexpr int kRenderStateCount = 210;   // D3DRS_BLENDOPALPHA (209) is the highest
constexpr int kSamplerStateCount = 14;   // D3DSAMP_DMAPOFFSET (13) is the highest
constexpr UINT kMaxTargetSize = 16384;

// A pixel picture in 0xAARRGGBB words, row by row.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
};

struct StreamBinding {
  VertexBuffer* buffer = nullptr;
  UINT offset = 0;
  UINT stride = 0;
};

struct DeviceState {
  DWORD renderStates[kRenderStateCount] = {};
  DWORD samplerStates[kSamplerSlots][kSamplerStateCount] = {};
  D3DVIEWPORT9 viewport = {};

  VertexDeclaration* declaration = nullptr;
  VertexShader* vertexShader = nullptr;
  PixelShader* pixelShader = nullptr;
  IndexBuffer* indices = nullptr;
  StreamBinding streams[raster::kMaxStreams];
  Texture* textures[kSamplerSlots] = {};

  float vertexFloats[raster::kVertexFloatConstants][4] = {};
  int vertexInts[raster::kIntConstants][4] = {};
  int vertexBools[raster::kBoolConstants] = {};
  float pixelFloats[raster::kPixelFloatConstants][4] = {};
  int pixelInts[raster::kIntConstants][4] = {};
  int pixelBools[raster::kBoolConstants] = {};
};

// The slot of a sampler or texture stage number, or -1 when Direct3D 9 has no such sampler.
int SamplerSlot(DWORD sampler);

// The window's client area in pixels (present.cpp); false for a window the platform does not know.
bool WindowClientSize(HWND window, UINT& width, UINT& height);

class Device final : public IDirect3DDevice9 {
 public:
  // Validates everything, fills in the present parameters' defaults as Direct3D 9 does and creates
  // the device; on failure *out is null and the result says why.
  static HRESULT Create(Direct3D* parent, UINT adapter, D3DDEVTYPE deviceType, HWND focusWindow,
                        DWORD behaviorFlags, D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** out);

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IDirect3DDevice9
  HRESULT GetDirect3D(IDirect3D9** direct3D) override;
  HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* parameters) override;
  HRESULT TestCooperativeLevel() override;
  HRESULT Present(const RECT* sourceRect, const RECT* destRect, HWND destWindowOverride,
                  const void* dirtyRegion) override;
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                        IDirect3DTexture9** texture, HANDLE* sharedHandle) override;
  HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** vertexBuffer,
                             HANDLE* sharedHandle) override;
  HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                            IDirect3DIndexBuffer9** indexBuffer, HANDLE* sharedHandle) override;
  HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
  HRESULT GetViewport(D3DVIEWPORT9* viewport) override;
  HRESULT BeginScene() override;
  HRESULT EndScene() override;
  HRESULT Clear(DWORD count, const void* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override;
  HRESULT GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) override;
  HRESULT SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) override;
  HRESULT GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) override;
  HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex, UINT minVertexIndex, UINT numVertices,
                               UINT startIndex, UINT primitiveCount) override;
  HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                  IDirect3DVertexDeclaration9** declaration) override;
  HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) override;
  HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) override;
  HRESULT CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) override;
  HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
  HRESULT GetVertexShader(IDirect3DVertexShader9** shader) override;
  HRESULT SetVertexShaderConstantF(UINT startRegister, const float* data, UINT vector4fCount) override;
  HRESULT GetVertexShaderConstantF(UINT startRegister, float* data, UINT vector4fCount) override;
  HRESULT SetVertexShaderConstantI(UINT startRegister, const int* data, UINT vector4iCount) override;
  HRESULT GetVertexShaderConstantI(UINT startRegister, int* data, UINT vector4iCount) override;
  HRESULT SetVertexShaderConstantB(UINT startRegister, const BOOL* data, UINT boolCount) override;
  HRESULT GetVertexShaderConstantB(UINT startRegister, BOOL* data, UINT boolCount) override;
  HRESULT SetStreamSource(UINT streamNumber, IDirect3DVertexBuffer9* streamData, UINT offsetInBytes,
                          UINT stride) override;
  HRESULT SetIndices(IDirect3DIndexBuffer9* indexData) override;
  HRESULT CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
  HRESULT GetPixelShader(IDirect3DPixelShader9** shader) override;
  HRESULT SetPixelShaderConstantF(UINT startRegister, const float* data, UINT vector4fCount) override;
  HRESULT GetPixelShaderConstantF(UINT startRegister, float* data, UINT vector4fCount) override;
  HRESULT SetPixelShaderConstantI(UINT startRegister, const int* data, UINT vector4iCount) override;
  HRESULT GetPixelShaderConstantI(UINT startRegister, int* data, UINT vector4iCount) override;
  HRESULT SetPixelShaderConstantB(UINT startRegister, const BOOL* data, UINT boolCount) override;
  HRESULT GetPixelShaderConstantB(UINT startRegister, BOOL* data, UINT boolCount) override;
  HRESULT GetBackBuffer(UINT swapChain, UINT backBuffer, D3DBACKBUFFER_TYPE type, IDirect3DSurface9** surface) override;
  HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override;
  HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DSurface9** surface, HANDLE* sharedHandle) override;
  HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) override;

  // --- Inside the platform ---------------------------------------------------------------------
  // References that child objects hold on the device (counted with the application's, as in Direct3D 9).
  void AddChildReference() { ++references_; }
  void DropChildReference();
  // Finishes every queued clear and draw, so targets can be read and object memory changed or freed.
  void FinishDrawing();

  Picture ReadBackBuffer();
  const Picture& PresentedFrame() const { return presented_; }
  // The presented frame itself, for a device that is going away: handed over, not copied.
  Picture TakePresentedFrame() { return std::move(presented_); }
  bool HasPresented() const { return presentCount_ > 0; }
  uint64_t PresentCount() const { return presentCount_; }

 private:
  Device(Direct3D* parent, const D3DDEVICE_CREATION_PARAMETERS& creation, const D3DPRESENT_PARAMETERS& present);
  ~Device();

  void SetDefaultState();
  // What every draw needs bound: a scene, a declaration with its streams, two shaders of matching models.
  HRESULT CheckDrawable(const char* call) const;
  HRESULT SubmitTriangles(const char* call, const void* indices, size_t indexBufferSize, bool indices32,
                          INT baseVertexIndex, UINT minVertexIndex, UINT numVertices, UINT startIndex,
                          UINT primitiveCount);
  HRESULT SubmitConverted(const char* call, std::vector<uint32_t> list, INT baseVertexIndex, UINT minVertexIndex,
                          UINT numVertices, UINT primitiveCount);
  void ShowOnWindow(HWND window);
  void EnterFullScreen();
  void LeaveFullScreen();

  Direct3D* parent_;
  ULONG references_ = 1;
  bool fullScreenWindow_ = false;  // the device window covers the screen until the device goes
  D3DDEVICE_CREATION_PARAMETERS creation_;
  D3DPRESENT_PARAMETERS present_;
  bool inScene_ = false;

  std::unique_ptr<raster::Renderer> renderer_;
  std::vector<uint32_t> backBuffer_;
  std::vector<uint16_t> depthBuffer_;
  Picture presented_;
  uint64_t presentCount_ = 0;
  std::vector<uint32_t> sequentialIndices_;  // the index list that DrawPrimitive draws through
  std::vector<std::vector<uint32_t>> convertedLists_;  // strips and fans as lists, until the renderer is done

  DeviceState state_;
};

}  // namespace platform::d3d9
