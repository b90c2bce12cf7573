// D3DXAssembleShader over the platform's assembler, with the errors in a buffer as D3DX gives them.
#include <d3dx9.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "shader/assemble.h"

namespace {

namespace journal = platform::journal;

// Assembles shader text into a token buffer behind the D3DX entry point. Buffer is the
// reference-counted byte store for both kinds of result: the assembled tokens, or the error text
// when assembling fails. D3DXAssembleShader clears its out pointers, checks its arguments, runs
// the assembler over the text and hands over a Buffer holding one reference, which the caller
// gives up with Release.
class Buffer final : public ID3DXBuffer {
 public:
  explicit Buffer(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
    if (object != nullptr) *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  LPVOID GetBufferPointer() override { return bytes_.empty() ? nullptr : bytes_.data(); }
  DWORD GetBufferSize() override { return static_cast<DWORD>(bytes_.size()); }

 private:
  // Private, so that a Buffer lives on the heap and ends through Release.
  ~Buffer() = default;
  std::vector<uint8_t> bytes_;
  std::atomic<ULONG> references_{1};
};

}  // namespace

HRESULT WINAPI D3DXAssembleShader(LPCSTR sourceData, UINT sourceDataLength, const D3DXMACRO* defines,
                                  LPD3DXINCLUDE include, DWORD flags, LPD3DXBUFFER* shader,
                                  LPD3DXBUFFER* errorMessages) {
  journal::Record("D3DXAssembleShader", static_cast<const void*>(sourceData), sourceDataLength,
                  static_cast<const void*>(defines), static_cast<const void*>(include), flags,
                  static_cast<const void*>(shader), static_cast<const void*>(errorMessages));
  if (shader != nullptr) *shader = nullptr;
  if (errorMessages != nullptr) *errorMessages = nullptr;
  if (journal::ShouldFail("D3DXAssembleShader")) return platform::Fail(D3DERR_INVALIDCALL, "injected failure");
  if (sourceData == nullptr || shader == nullptr) return platform::Fail(D3DERR_INVALIDCALL, "D3DXAssembleShader without source or out pointer");
  // A macro list ends at an entry with a null name, so a list holding just that entry counts as no
  // macros and passes.
  if ((defines != nullptr && defines[0].Name != nullptr) || include != nullptr)
    return platform::Fail(D3DERR_INVALIDCALL, "D3DXAssembleShader: macros and includes are not supported");
  // The length counts characters; the text may stop earlier at a terminating zero.
  const size_t length = strnlen(sourceData, sourceDataLength);
  std::vector<uint32_t> tokens;
  std::string error;
  try {
    if (!platform::shader::Assemble(std::string_view(sourceData, length), tokens, error)) {
      // The caller may leave out the error buffer; the text then still goes into the failure
      // message below.
      if (errorMessages != nullptr) {
        std::vector<uint8_t> text(error.begin(), error.end());
        // The terminating zero lets the caller read the buffer as a C string, and GetBufferSize
        // counts it.
        text.push_back(0);
        *errorMessages = new Buffer(std::move(text));
      }
      return platform::Fail(D3DXERR_INVALIDDATA, "D3DXAssembleShader: " + error);
    }
    // Four bytes a token: 10 tokens make a 40-byte buffer.
    std::vector<uint8_t> bytes(tokens.size() * 4);
    std::memcpy(bytes.data(), tokens.data(), bytes.size());
    *shader = new Buffer(std::move(bytes));
  } catch (const std::bad_alloc&) {
    return platform::Fail(E_OUTOFMEMORY, "D3DXAssembleShader: out of memory");
  }
  return D3D_OK;
}
