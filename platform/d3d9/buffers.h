// Vertex and index buffers: plain memory, locked whole or in part, read by the renderer at draw time.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <vector>

#include "d3d9/object.h"

namespace platform::d3d9 {

// What both kinds of buffer share: the bytes, the lock count and the lock rules.
struct BufferMemory {
  std::vector<uint8_t> bytes;
  DWORD usage = 0;
  D3DPOOL pool = D3DPOOL_DEFAULT;
  UINT locks = 0;
};

class VertexBuffer final : public ChildObject<IDirect3DVertexBuffer9> {
 public:
  VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);

  HRESULT GetDevice(IDirect3DDevice9** device) override;
  D3DRESOURCETYPE GetType() override;
  HRESULT Lock(UINT offsetToLock, UINT sizeToLock, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DVERTEXBUFFER_DESC* description) override;

  const uint8_t* Bytes() const { return memory_.bytes.data(); }
  size_t Size() const { return memory_.bytes.size(); }

 private:
  void FreeStorage() override;

  BufferMemory memory_;
  DWORD fvf_;
};

class IndexBuffer final : public ChildObject<IDirect3DIndexBuffer9> {
 public:
  IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool);

  HRESULT GetDevice(IDirect3DDevice9** device) override;
  D3DRESOURCETYPE GetType() override;
  HRESULT Lock(UINT offsetToLock, UINT sizeToLock, void** data, DWORD flags) override;
  HRESULT Unlock() override;
  HRESULT GetDesc(D3DINDEXBUFFER_DESC* description) override;

  const uint8_t* Bytes() const { return memory_.bytes.data(); }
  size_t Size() const { return memory_.bytes.size(); }
  bool Is32Bit() const { return format_ == D3DFMT_INDEX32; }

 private:
  void FreeStorage() override;

  BufferMemory memory_;
  D3DFORMAT format_;
};

}  // namespace platform::d3d9
