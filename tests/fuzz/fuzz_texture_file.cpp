// Fuzzes D3DXCreateTextureFromFileA on any bytes as a file: the PNG, JPEG, BMP and TGA decoder and the DDS
// reader, then the resampling and the mip chain. A texture it makes must have the sizes and levels D3DX
// gives; a refusal must leave no texture.
#include <d3dx9.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "RecordingDevice.h"

namespace {

// A managed texture in memory, as the device would make it: the full chain when 0 levels are asked for.
class MemoryTexture final : public IDirect3DTexture9 {
 public:
  // Sizes halve down to 1 x 1, each side stopping at 1: 8 x 2 gives 8 x 2, 4 x 1, 2 x 1 and 1 x 1.
  // A levels of 0 never matches the count, so the chain runs to its end; a number larger than the
  // chain also stops at 1 x 1.
  MemoryTexture(UINT width, UINT height, UINT levels, D3DFORMAT format) : format_(format) {
    for (UINT w = width, h = height;; w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1) {
      sizes_.push_back({w, h});
      texels_.emplace_back(size_t(w) * h);
      if ((w == 1 && h == 1) || (levels != 0 && sizes_.size() == levels)) break;
    }
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override { return *object = nullptr, E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  // The count is copied first, because the member is gone once the object deletes itself.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT GetDevice(IDirect3DDevice9**) override { return E_FAIL; }
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD GetLevelCount() override { return DWORD(sizes_.size()); }
  HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* description) override {
    if (level >= sizes_.size() || description == nullptr) return D3DERR_INVALIDCALL;
    *description = {};
    description->Format = format_;
    description->Width = sizes_[level][0];
    description->Height = sizes_[level][1];
    return D3D_OK;
  }
  // The rectangle and flags are ignored: the pointer is to the start of the whole level, with rows
  // of width * 4 bytes and no padding. It stays valid until the texture dies, as the vectors are
  // not resized after construction.
  HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT*, DWORD) override {
    if (level >= sizes_.size() || locked == nullptr) return D3DERR_INVALIDCALL;
    locked->pBits = texels_[level].data();
    locked->Pitch = INT(sizes_[level][0] * 4);
    return D3D_OK;
  }
  HRESULT UnlockRect(UINT level) override { return level < sizes_.size() ? D3D_OK : D3DERR_INVALIDCALL; }

 private:
  D3DFORMAT format_;
  ULONG references_ = 1;
  std::vector<std::vector<UINT>> sizes_;
  std::vector<std::vector<uint32_t>> texels_;
};

class TextureDevice : public RecordingDevice {
 public:
  // The new texture starts with one reference, which passes to the caller.
  HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD, D3DFORMAT format, D3DPOOL,
                        IDirect3DTexture9** texture, HANDLE*) override {
    if (width == 0 || height == 0 || width > 8192 || height > 8192 || texture == nullptr) return D3DERR_INVALIDCALL;
    *texture = new MemoryTexture(width, height, levels, format);
    return D3D_OK;
  }
};

// A power of two shares no bit with the number below it: 8 & 7 is 0, but 12 & 11 is 8. Zero would
// pass that test, so it is ruled out first.
bool PowerOfTwo(UINT x) { return x != 0 && (x & (x - 1)) == 0; }

// The process id keeps fuzzers running side by side from overwriting each other's input.
const std::string& FilePath() {
  static const std::string path = [] {
    const char* folder = std::getenv("TMPDIR");
    return std::string(folder != nullptr && *folder ? folder : "/tmp") + "/fuzz-texture-" + std::to_string(getpid());
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = FilePath();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  static TextureDevice device;
  // Starts as a non-null marker, so a refusal that leaves the pointer untouched is caught as well
  // as one that leaves a texture.
  IDirect3DTexture9* texture = reinterpret_cast<IDirect3DTexture9*>(uintptr_t(1));
  const HRESULT result = D3DXCreateTextureFromFileA(&device, path.c_str(), &texture);
  // Removed before the checks, so that an abort in them leaves no file behind.
  std::remove(path.c_str());
  if (FAILED(result)) {
    if (texture != nullptr) std::abort();
    return 0;
  }
  D3DSURFACE_DESC top = {};
  if (texture == nullptr || texture->GetLevelDesc(0, &top) != D3D_OK || !PowerOfTwo(top.Width) ||
      !PowerOfTwo(top.Height) || (top.Format != D3DFMT_A8R8G8B8 && top.Format != D3DFMT_X8R8G8B8)) {
    std::abort();
  }
  D3DSURFACE_DESC last = {};
  // The last level must be 1 x 1, which proves that the full chain was asked for.
  if (texture->GetLevelDesc(texture->GetLevelCount() - 1, &last) != D3D_OK || last.Width != 1 || last.Height != 1) {
    std::abort();
  }
  // Anything but 0 means the loader kept a reference; at 0 the texture frees itself before the
  // next input.
  if (texture->Release() != 0) std::abort();
  return 0;
}
