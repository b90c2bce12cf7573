// Vertex and pixel shader objects and the device calls that create them from bytecode.
#include "d3d9/shaders.h"

#include <cstring>
#include <new>
#include <string>

#include "d3d9/device.h"
#include "journal/journal.h"

namespace platform::d3d9 {

// GetDevice is shared by both shader classes: the interface name held by the base becomes the
// prefix, so the journal and the fault plan see the concrete interface's call. The call is
// recorded before the fault check, so one made to fail still shows in the journal.
template <typename Interface>
HRESULT ShaderObject<Interface>::GetDevice(IDirect3DDevice9** device) {
  const std::string name = this->InterfaceName() + "::GetDevice";
  journal::Record(name, device);
  if (journal::ShouldFail(name)) return Fail(D3DERR_INVALIDCALL, name + ": failure injected by the fault plan");
  return this->GetOwnerDevice(device);
}

// Callers usually come twice, first with null data to learn the size, then with a buffer.
// sizeOfData counts bytes both ways, so a program of 10 tokens reports 40.
template <typename Interface>
HRESULT ShaderObject<Interface>::GetFunction(void* data, UINT* sizeOfData) {
  const std::string name = this->InterfaceName() + "::GetFunction";
  journal::Record(name, data, sizeOfData);
  if (journal::ShouldFail(name)) return Fail(D3DERR_INVALIDCALL, name + ": failure injected by the fault plan");
  if (sizeOfData == nullptr) return Fail(D3DERR_INVALIDCALL, name + ": null size");
  // FreeStorage resets program_, so this test must come before the tokens are read.
  if (program_ == nullptr) return Fail(D3DERR_INVALIDCALL, name + ": the shader has been released");
  const UINT bytes = UINT(program_->tokens.size() * sizeof(uint32_t));
  // Without a buffer only the size is given; a buffer too small is refused and told the size.
  if (data == nullptr) {
    *sizeOfData = bytes;
    return D3D_OK;
  }
  if (*sizeOfData < bytes) {
    *sizeOfData = bytes;
    return Fail(D3DERR_INVALIDCALL, name + ": buffer too small");
  }
  std::memcpy(data, program_->tokens.data(), bytes);
  *sizeOfData = bytes;
  return D3D_OK;
}

// The member bodies are in this source file, so each interface needs an explicit instantiation
// here for other files to link against.
template class ShaderObject<IDirect3DVertexShader9>;
template class ShaderObject<IDirect3DPixelShader9>;

namespace {

template <typename Object, typename Interface>
HRESULT CreateShader(Device* device, const char* call, const DWORD* function, bool pixel, Interface** out) {
  const std::string name(call);
  // Cleared before the first possible failure, so a failed call leaves the caller a null pointer.
  if (out != nullptr) *out = nullptr;
  if (journal::ShouldFail(name)) return Fail(E_OUTOFMEMORY, name + ": failure injected by the fault plan");
  if (function == nullptr || out == nullptr) return Fail(D3DERR_INVALIDCALL, name + ": null argument");
  // Covers both the decoding and the new object, so no bad_alloc escapes through the COM
  // interface.
  try {
    std::shared_ptr<const shader::Program> program;
    // A refused program returns its own error code unchanged, before any object exists.
    if (const HRESULT result = shader::CreateProgram(function, pixel, program); FAILED(result)) return result;
    *out = new Object(device, std::move(program));
  } catch (const std::bad_alloc&) {
    return Fail(E_OUTOFMEMORY, name + ": out of memory");
  }
  return D3D_OK;
}

}  // namespace

HRESULT Device::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) {
  journal::Record("IDirect3DDevice9::CreateVertexShader", function, shader);
  return CreateShader<VertexShader>(this, "IDirect3DDevice9::CreateVertexShader", function, false, shader);
}

HRESULT Device::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
  journal::Record("IDirect3DDevice9::CreatePixelShader", function, shader);
  return CreateShader<PixelShader>(this, "IDirect3DDevice9::CreatePixelShader", function, true, shader);
}

}  // namespace platform::d3d9
