// Vertex declarations and the device call that creates them.
#include "d3d9/vertex_declaration.h"

#include <new>

#include "d3d9/device.h"
#include "journal/journal.h"

namespace platform::d3d9 {
namespace {

// Turns an application's vertex element array into a declaration object and gives it back on
// request. CreateVertexDeclaration runs the array through Validate, which copies the elements
// before the end marker into a vector, and moves that vector into a new VertexDeclaration. The
// object keeps the elements in Direct3D's form for GetDeclaration and a second copy in the
// renderer's form. The end marker is not stored, so GetDeclaration has to add it again.
constexpr D3DVERTEXELEMENT9 kEnd = D3DDECL_END();
constexpr UINT kMaxElements = MAXD3DDECLLENGTH;

bool IsEnd(const D3DVERTEXELEMENT9& element) { return element.Stream == 0xFF && element.Type == D3DDECLTYPE_UNUSED; }

// Bytes of each D3DDECLTYPE.
UINT TypeSize(BYTE type) {
  // Indexed by the D3DDECLTYPE value: D3DDECLTYPE_FLOAT3 is 2 and gives 12. The bound in the next
  // line keeps D3DDECLTYPE_UNUSED (17) and above out of the 17 entries.
  static const UINT sizes[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4, 4, 8};
  return type < D3DDECLTYPE_UNUSED ? sizes[type] : 0;
}

// The rules Direct3D 9 applies to a declaration: an end marker within MAXD3DDECLLENGTH elements,
// known types, methods and usages, streams below 16, offsets on 4-byte boundaries, no usage twice.
HRESULT Validate(const D3DVERTEXELEMENT9* elements, std::vector<D3DVERTEXELEMENT9>& out) {
  for (UINT i = 0;; ++i) {
    // Index 64 may still be read, because 64 elements can be followed by their end marker; index
    // 65 is refused before it is touched.
    if (i > kMaxElements) return Fail(D3DERR_INVALIDCALL, "CreateVertexDeclaration: no D3DDECL_END within 64 elements");
    const D3DVERTEXELEMENT9& e = elements[i];
    if (IsEnd(e)) break;
    if (e.Stream >= raster::kMaxStreams) return Fail(D3DERR_INVALIDCALL, "CreateVertexDeclaration: stream above 15");
    if (e.Type >= D3DDECLTYPE_UNUSED) return Fail(D3DERR_INVALIDCALL, "CreateVertexDeclaration: unknown element type");
    if (e.Method > D3DDECLMETHOD_LOOKUPPRESAMPLED)
      return Fail(D3DERR_INVALIDCALL, "CreateVertexDeclaration: unknown element method");
    if (e.Usage > D3DDECLUSAGE_SAMPLE) return Fail(D3DERR_INVALIDCALL, "CreateVertexDeclaration: unknown element usage");
    if (e.UsageIndex >= 16) return Fail(D3DERR_INVALIDCALL, "CreateVertexDeclaration: usage index above 15");
    if (e.Offset % 4 != 0) return Fail(D3DERR_INVALIDCALL, "CreateVertexDeclaration: offset not a multiple of 4");
    // The sum is taken in UINT so that it cannot wrap at 16 bits: offset 65528 with a 4-byte type
    // passes at 65532, with an 8-byte type it fails at 65536.
    if (UINT(e.Offset) + TypeSize(e.Type) > 0xFFFF)
      return Fail(D3DERR_INVALIDCALL, "CreateVertexDeclaration: element ends past a 16-bit offset");
    // out holds the elements accepted so far, so a pair is caught when its second half arrives.
    for (const D3DVERTEXELEMENT9& earlier : out) {
      if (earlier.Usage == e.Usage && earlier.UsageIndex == e.UsageIndex)
        return Fail(D3DERR_INVALIDCALL, "CreateVertexDeclaration: the same usage and index twice");
    }
    out.push_back(e);
  }
  return D3D_OK;
}

}  // namespace

VertexDeclaration::VertexDeclaration(Device* device, std::vector<D3DVERTEXELEMENT9> elements)
    : ChildObject(device, "IDirect3DVertexDeclaration9"), elements_(std::move(elements)) {
  // The parameter has been moved from by now; the elements must be read from elements_.
  rasterElements_.reserve(elements_.size());
  for (const D3DVERTEXELEMENT9& e : elements_)
    rasterElements_.push_back({e.Stream, e.Offset, e.Type, e.Method, e.Usage, e.UsageIndex});
}

HRESULT VertexDeclaration::GetDevice(IDirect3DDevice9** device) {
  journal::Record("IDirect3DVertexDeclaration9::GetDevice", device);
  if (journal::ShouldFail("IDirect3DVertexDeclaration9::GetDevice"))
    return Fail(D3DERR_INVALIDCALL, "IDirect3DVertexDeclaration9::GetDevice: failure injected by the fault plan");
  return GetOwnerDevice(device);
}

HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) {
  journal::Record("IDirect3DVertexDeclaration9::GetDeclaration", elements, count);
  if (journal::ShouldFail("IDirect3DVertexDeclaration9::GetDeclaration"))
    return Fail(D3DERR_INVALIDCALL, "GetDeclaration: failure injected by the fault plan");
  if (count == nullptr) return Fail(D3DERR_INVALIDCALL, "GetDeclaration: null count");
  // After FreeStorage the table is empty and would pass for a declaration of no elements.
  if (Released()) return Fail(D3DERR_INVALIDCALL, "GetDeclaration: the declaration has been released");
  // The count includes the end marker; without an array only the count is given.
  *count = UINT(elements_.size()) + 1;
  if (elements == nullptr) return D3D_OK;
  // The caller's array must have room for the elements and the marker; count is written here, not
  // read as a capacity.
  for (size_t i = 0; i < elements_.size(); ++i) elements[i] = elements_[i];
  elements[elements_.size()] = kEnd;
  return D3D_OK;
}

void VertexDeclaration::FreeStorage() {
  // Swapping with an empty temporary gives the memory back, where clear() would keep the capacity.
  std::vector<D3DVERTEXELEMENT9>().swap(elements_);
  std::vector<raster::VertexElement>().swap(rasterElements_);
}

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** declaration) {
  journal::Record("IDirect3DDevice9::CreateVertexDeclaration", elements, declaration);
  // Cleared before the first possible failure, so a failed call leaves null behind.
  if (declaration != nullptr) *declaration = nullptr;
  if (journal::ShouldFail("IDirect3DDevice9::CreateVertexDeclaration"))
    return Fail(E_OUTOFMEMORY, "CreateVertexDeclaration: failure injected by the fault plan");
  if (elements == nullptr || declaration == nullptr)
    return Fail(D3DERR_INVALIDCALL, "CreateVertexDeclaration: null argument");
  try {
    std::vector<D3DVERTEXELEMENT9> checked;
    if (const HRESULT result = Validate(elements, checked); FAILED(result)) return result;
    *declaration = new VertexDeclaration(this, std::move(checked));
  } catch (const std::bad_alloc&) {
    // Covers both the vector's growth and the object itself, so running out of memory reaches the
    // caller as a result code.
    return Fail(E_OUTOFMEMORY, "CreateVertexDeclaration: out of memory");
  }
  return D3D_OK;
}

}  // namespace platform::d3d9
