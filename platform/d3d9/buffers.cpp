// Vertex and index buffers, and the device calls that create them.
#include "d3d9/buffers.h"

#include <new>
#include <string>

#include "d3d9/device.h"
#include "journal/journal.h"

namespace platform::d3d9 {
namespace {

// A buffer larger than this is refused as Direct3D 9 refuses what video memory cannot hold.
constexpr UINT kMaxBufferBytes = 1u << 30;

// Runs before either create call allocates, and the first failed check picks the error code. Only
// the size limit, checked last, answers D3DERR_OUTOFVIDEOMEMORY. After D3D_OK the caller may write
// through its out pointer without testing it again.
HRESULT CheckBufferArguments(const char* call, UINT length, D3DPOOL pool, const void* out, HANDLE* sharedHandle) {
  const std::string name(call);
  if (out == nullptr) return Fail(D3DERR_INVALIDCALL, name + ": null out pointer");
  if (length == 0) return Fail(D3DERR_INVALIDCALL, name + ": a buffer of length 0");
  if (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_MANAGED && pool != D3DPOOL_SYSTEMMEM)
    return Fail(D3DERR_INVALIDCALL, name + ": unsupported pool");
  if (sharedHandle != nullptr) return Fail(D3DERR_INVALIDCALL, name + ": shared resources need Direct3D 9Ex");
  // The limit itself still passes: 1,073,741,824 bytes is accepted and one byte more is refused.
  if (length > kMaxBufferBytes) return Fail(D3DERR_OUTOFVIDEOMEMORY, name + ": larger than 1 GiB");
  return D3D_OK;
}

// The lock rules both buffers follow: offset and size 0 lock everything, size 0 locks to the end,
// nothing past the end; locks nest, each Unlock ends one.
HRESULT LockMemory(Device* device, const char* call, BufferMemory& memory, UINT offset, UINT size, void** data) {
  const std::string name(call);
  if (data == nullptr) return Fail(D3DERR_INVALIDCALL, name + ": null out pointer");
  *data = nullptr;
  // Lock passes Owner() as the device, and a null one marks a released buffer. *data is already
  // null here, so from this point a refused lock leaves the caller no stale pointer.
  if (device == nullptr) return Fail(D3DERR_INVALIDCALL, name + ": the buffer has been released");
  const size_t length = memory.bytes.size();
  // The offset is tested first so that length - offset cannot wrap below zero; comparing offset +
  // size instead could wrap in 32 bits. With length 100 and offset 40, size 60 passes and 61
  // fails. Offset 100 with size 0 also passes and yields a pointer one past the last byte, which
  // must not be read.
  if (offset > length || (size != 0 && size > length - offset))
    return Fail(D3DERR_INVALIDCALL, name + ": range past the end of the buffer");
  device->FinishDrawing();  // queued draws read this memory; the caller is about to change it
  ++memory.locks;
  *data = memory.bytes.data() + offset;
  return D3D_OK;
}

// Nothing is copied back, because LockMemory hands out a pointer straight into the vector and the
// caller's writes are already in place. After two locks, two calls succeed and a third fails with
// the count at 0, which also keeps the unsigned count from wrapping.
HRESULT UnlockMemory(Device* device, const char* call, BufferMemory& memory) {
  const std::string name(call);
  if (device == nullptr) return Fail(D3DERR_INVALIDCALL, name + ": the buffer has been released");
  if (memory.locks == 0) return Fail(D3DERR_INVALIDCALL, name + ": the buffer is not locked");
  --memory.locks;
  return D3D_OK;
}

}  // namespace

// --- Vertex buffer ---------------------------------------------------------------------------------

VertexBuffer::VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
    : ChildObject(device, "IDirect3DVertexBuffer9"), fvf_(fvf) {
  // The allocation can throw std::bad_alloc, which Device::CreateVertexBuffer turns into an error
  // code. The vector keeps this size until FreeStorage, so pointers handed out by Lock stay valid
  // until then.
  memory_.bytes.assign(length, 0);
  memory_.usage = usage;
  memory_.pool = pool;
}

HRESULT VertexBuffer::GetDevice(IDirect3DDevice9** device) {
  // Recorded before the fault check, so a call that is made to fail still shows in the journal.
  // The other buffer methods keep the same order: record, fault check, argument checks, work.
  journal::Record("IDirect3DVertexBuffer9::GetDevice", device);
  if (journal::ShouldFail("IDirect3DVertexBuffer9::GetDevice"))
    return Fail(D3DERR_INVALIDCALL, "IDirect3DVertexBuffer9::GetDevice: failure injected by the fault plan");
  return GetOwnerDevice(device);
}

D3DRESOURCETYPE VertexBuffer::GetType() {
  journal::Record("IDirect3DVertexBuffer9::GetType");
  // D3DRESOURCETYPE has no error value, so the answer of the fault check is dropped and the type
  // comes back either way.
  journal::ShouldFail("IDirect3DVertexBuffer9::GetType");
  return D3DRTYPE_VERTEXBUFFER;
}

// The flags go into the journal but not to LockMemory, so D3DLOCK_DISCARD or D3DLOCK_NOOVERWRITE
// changes nothing: each successful lock first finishes the queued draws.
HRESULT VertexBuffer::Lock(UINT offsetToLock, UINT sizeToLock, void** data, DWORD flags) {
  journal::Record("IDirect3DVertexBuffer9::Lock", offsetToLock, sizeToLock, data, flags);
  if (journal::ShouldFail("IDirect3DVertexBuffer9::Lock"))
    return Fail(D3DERR_INVALIDCALL, "IDirect3DVertexBuffer9::Lock: failure injected by the fault plan");
  return LockMemory(Owner(), "IDirect3DVertexBuffer9::Lock", memory_, offsetToLock, sizeToLock, data);
}

HRESULT VertexBuffer::Unlock() {
  journal::Record("IDirect3DVertexBuffer9::Unlock");
  if (journal::ShouldFail("IDirect3DVertexBuffer9::Unlock"))
    return Fail(D3DERR_INVALIDCALL, "IDirect3DVertexBuffer9::Unlock: failure injected by the fault plan");
  return UnlockMemory(Owner(), "IDirect3DVertexBuffer9::Unlock", memory_);
}

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* description) {
  journal::Record("IDirect3DVertexBuffer9::GetDesc", description);
  if (journal::ShouldFail("IDirect3DVertexBuffer9::GetDesc"))
    return Fail(D3DERR_INVALIDCALL, "IDirect3DVertexBuffer9::GetDesc: failure injected by the fault plan");
  if (description == nullptr) return Fail(D3DERR_INVALIDCALL, "IDirect3DVertexBuffer9::GetDesc: null out pointer");
  if (Released()) return Fail(D3DERR_INVALIDCALL, "IDirect3DVertexBuffer9::GetDesc: the buffer has been released");
  *description = {D3DFMT_UNKNOWN, D3DRTYPE_VERTEXBUFFER, memory_.usage, memory_.pool, UINT(memory_.bytes.size()), fvf_};
  return D3D_OK;
}

// Swapping with an empty temporary gives the heap block back at once; clear() would set the size
// to 0 but keep the capacity. Afterwards Size() is 0 and earlier pointers from Lock or Bytes() are
// dangling.
void VertexBuffer::FreeStorage() { std::vector<uint8_t>().swap(memory_.bytes); }

// --- Index buffer ----------------------------------------------------------------------------------

IndexBuffer::IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : ChildObject(device, "IDirect3DIndexBuffer9"), format_(format) {
  // The length is in bytes, not indices: 300 bytes hold 150 indices in D3DFMT_INDEX16 or 75 in
  // D3DFMT_INDEX32.
  memory_.bytes.assign(length, 0);
  memory_.usage = usage;
  memory_.pool = pool;
}

HRESULT IndexBuffer::GetDevice(IDirect3DDevice9** device) {
  journal::Record("IDirect3DIndexBuffer9::GetDevice", device);
  if (journal::ShouldFail("IDirect3DIndexBuffer9::GetDevice"))
    return Fail(D3DERR_INVALIDCALL, "IDirect3DIndexBuffer9::GetDevice: failure injected by the fault plan");
  return GetOwnerDevice(device);
}

D3DRESOURCETYPE IndexBuffer::GetType() {
  journal::Record("IDirect3DIndexBuffer9::GetType");
  journal::ShouldFail("IDirect3DIndexBuffer9::GetType");
  return D3DRTYPE_INDEXBUFFER;
}

HRESULT IndexBuffer::Lock(UINT offsetToLock, UINT sizeToLock, void** data, DWORD flags) {
  journal::Record("IDirect3DIndexBuffer9::Lock", offsetToLock, sizeToLock, data, flags);
  if (journal::ShouldFail("IDirect3DIndexBuffer9::Lock"))
    return Fail(D3DERR_INVALIDCALL, "IDirect3DIndexBuffer9::Lock: failure injected by the fault plan");
  return LockMemory(Owner(), "IDirect3DIndexBuffer9::Lock", memory_, offsetToLock, sizeToLock, data);
}

HRESULT IndexBuffer::Unlock() {
  journal::Record("IDirect3DIndexBuffer9::Unlock");
  if (journal::ShouldFail("IDirect3DIndexBuffer9::Unlock"))
    return Fail(D3DERR_INVALIDCALL, "IDirect3DIndexBuffer9::Unlock: failure injected by the fault plan");
  return UnlockMemory(Owner(), "IDirect3DIndexBuffer9::Unlock", memory_);
}

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* description) {
  journal::Record("IDirect3DIndexBuffer9::GetDesc", description);
  if (journal::ShouldFail("IDirect3DIndexBuffer9::GetDesc"))
    return Fail(D3DERR_INVALIDCALL, "IDirect3DIndexBuffer9::GetDesc: failure injected by the fault plan");
  if (description == nullptr) return Fail(D3DERR_INVALIDCALL, "IDirect3DIndexBuffer9::GetDesc: null out pointer");
  if (Released()) return Fail(D3DERR_INVALIDCALL, "IDirect3DIndexBuffer9::GetDesc: the buffer has been released");
  *description = {format_, D3DRTYPE_INDEXBUFFER, memory_.usage, memory_.pool, UINT(memory_.bytes.size())};
  return D3D_OK;
}

void IndexBuffer::FreeStorage() { std::vector<uint8_t>().swap(memory_.bytes); }

// --- Creation --------------------------------------------------------------------------------------

HRESULT Device::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                   IDirect3DVertexBuffer9** vertexBuffer, HANDLE* sharedHandle) {
  journal::Record("IDirect3DDevice9::CreateVertexBuffer", length, usage, fvf, pool,
                  vertexBuffer, sharedHandle);
  // Cleared before anything can fail, so each error path below leaves the caller a null pointer.
  // The test is needed because CheckBufferArguments has not yet refused a null out pointer.
  if (vertexBuffer != nullptr) *vertexBuffer = nullptr;
  if (journal::ShouldFail("IDirect3DDevice9::CreateVertexBuffer"))
    return Fail(D3DERR_OUTOFVIDEOMEMORY, "CreateVertexBuffer: failure injected by the fault plan");
  if (const HRESULT result = CheckBufferArguments("CreateVertexBuffer", length, pool, vertexBuffer, sharedHandle);
      FAILED(result))
    return result;
  // The assignment happens only after the constructor has finished, so an allocation that throws
  // leaves the out pointer null.
  try {
    *vertexBuffer = new VertexBuffer(this, length, usage, fvf, pool);
  } catch (const std::bad_alloc&) {
    return Fail(D3DERR_OUTOFVIDEOMEMORY, "CreateVertexBuffer: out of memory");
  }
  return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DIndexBuffer9** indexBuffer, HANDLE* sharedHandle) {
  journal::Record("IDirect3DDevice9::CreateIndexBuffer", length, usage, format, pool,
                  indexBuffer, sharedHandle);
  if (indexBuffer != nullptr) *indexBuffer = nullptr;
  if (journal::ShouldFail("IDirect3DDevice9::CreateIndexBuffer"))
    return Fail(D3DERR_OUTOFVIDEOMEMORY, "CreateIndexBuffer: failure injected by the fault plan");
  if (const HRESULT result = CheckBufferArguments("CreateIndexBuffer", length, pool, indexBuffer, sharedHandle);
      FAILED(result))
    return result;
  // IndexBuffer::Is32Bit tests for D3DFMT_INDEX32 alone, so this check is what makes a false
  // answer mean 16-bit indices.
  if (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32)
    return Fail(D3DERR_INVALIDCALL, "CreateIndexBuffer: the format must be D3DFMT_INDEX16 or D3DFMT_INDEX32");
  try {
    *indexBuffer = new IndexBuffer(this, length, usage, format, pool);
  } catch (const std::bad_alloc&) {
    return Fail(D3DERR_OUTOFVIDEOMEMORY, "CreateIndexBuffer: out of memory");
  }
  return D3D_OK;
}

}  // namespace platform::d3d9
