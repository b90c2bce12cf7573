// Vertex and pixel shader objects: the decoded, validated program and the bytecode it came from.
#pragma once

#include <d3d9.h>

#include <memory>

#include "d3d9/object.h"
#include "shader/program.h"

namespace platform::d3d9 {

template <typename Interface>
class ShaderObject : public ChildObject<Interface> {
 public:
  ShaderObject(Device* device, const char* interfaceName, std::shared_ptr<const shader::Program> program)
      : ChildObject<Interface>(device, interfaceName), program_(std::move(program)) {}

  HRESULT GetDevice(IDirect3DDevice9** device) override;
  HRESULT GetFunction(void* data, UINT* sizeOfData) override;

  // Null once the shader's storage has been freed.
  const shader::Program* Program() const { return program_.get(); }

 private:
  void FreeStorage() override { program_.reset(); }

  std::shared_ptr<const shader::Program> program_;
};

class VertexShader final : public ShaderObject<IDirect3DVertexShader9> {
 public:
  VertexShader(Device* device, std::shared_ptr<const shader::Program> program)
      : ShaderObject(device, "IDirect3DVertexShader9", std::move(program)) {}
};

class PixelShader final : public ShaderObject<IDirect3DPixelShader9> {
 public:
  PixelShader(Device* device, std::shared_ptr<const shader::Program> program)
      : ShaderObject(device, "IDirect3DPixelShader9", std::move(program)) {}
};

}  // namespace platform::d3d9
