// Fuzzes the constant-table reader and every ID3DXConstantTable call on what it accepts.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "RecordingDevice.h"
#include "d3dx9/constant_table.h"
#include "shader/constant_block.h"

namespace {

// Reads every value it is sent (so that the sanitizers see bad reads) and keeps nothing.
class ReadingDevice : public RecordingDevice {
 public:
  // Float and int registers hold four 32-bit values each, so count registers are count * 4 words;
  // bool registers below hold one each.
  HRESULT SetVertexShaderConstantF(UINT, const float* data, UINT count) override { return Read(data, count * 4); }
  HRESULT SetPixelShaderConstantF(UINT, const float* data, UINT count) override { return Read(data, count * 4); }
  HRESULT SetVertexShaderConstantI(UINT, const int* data, UINT count) override { return Read(data, count * 4); }
  HRESULT SetPixelShaderConstantI(UINT, const int* data, UINT count) override { return Read(data, count * 4); }
  HRESULT SetVertexShaderConstantB(UINT, const BOOL* data, UINT count) override { return Read(data, count); }
  HRESULT SetPixelShaderConstantB(UINT, const BOOL* data, UINT count) override { return Read(data, count); }

 private:
  HRESULT Read(const void* data, size_t words) {
    uint32_t sum = 0;
    for (size_t i = 0; i < words; ++i) {
      uint32_t word;
      // memcpy reads the word without asking for any alignment of data.
      std::memcpy(&word, static_cast<const uint8_t*>(data) + 4 * i, 4);
      sum += word;
    }
    // Keeping the sum in a member gives the reads a use, so they are not plainly dead code.
    checksum_ += sum;
    return D3D_OK;
  }
  uint32_t checksum_ = 0;
};

}  // namespace

// Return values of the setters are ignored: a case fails only through a crash or a sanitizer
// report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A whole shader (the seeds are compiler output) gives its table's payload; anything else is a payload.
  std::vector<uint8_t> payload(data, data + size);
  // Whole words only: 10 bytes give 2 tokens and the last 2 bytes are left out here, though
  // payload still has them.
  std::vector<uint32_t> tokens(size / 4);
  if (!tokens.empty()) std::memcpy(tokens.data(), data, tokens.size() * 4);
  const uint8_t* found = nullptr;
  size_t foundSize = 0;
  // The mask drops the lowest bit of the upper half, so both vertex (0xFFFE....) and pixel
  // (0xFFFF....) version tokens pass.
  if (!tokens.empty() && (tokens[0] & 0xFFFE0000u) == 0xFFFE0000u &&
      platform::shader::FindConstantBlock(tokens.data(), tokens.size(), found, foundSize)) {
    payload.assign(found, found + foundSize);
  }
  ID3DXConstantTable* table = nullptr;
  // Input the reader rejects ends here, before there is a table to release.
  if (platform::d3dx9::CreateConstantTable(payload.data(), payload.size(), &table) != D3D_OK) return 0;
  ReadingDevice device;
  float floats[64];
  int ints[64];
  for (int i = 0; i < 64; ++i) floats[i] = static_cast<float>(i) * 0.5f, ints[i] = i;
  D3DXMATRIX matrix(floats);
  D3DXVECTOR4 vectors[4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
  D3DXCONSTANTTABLE_DESC header{};
  table->GetDesc(&header);
  table->SetDefaults(&device);
  // The constant count comes from the input, so the cap of 64 bounds the time spent on one case.
  for (UINT i = 0; i < header.Constants && i < 64; ++i) {
    const D3DXHANDLE constant = table->GetConstant(nullptr, i);
    D3DXCONSTANT_DESC description{};
    UINT count = 1;
    if (table->GetConstantDesc(constant, &description, &count) != D3D_OK) continue;
    const std::string name = description.Name;
    table->GetConstantByName(nullptr, name.c_str());
    table->GetConstantByName(nullptr, (name + "[1]").c_str());
    table->GetSamplerIndex(constant);
    // The indices run to 2 whatever the constant's size, so out-of-range elements and members are
    // asked for too; null handles are skipped below.
    for (UINT j = 0; j < 3; ++j) {
      const D3DXHANDLE element = table->GetConstantElement(constant, j);
      const D3DXHANDLE member = table->GetConstant(constant, j);
      if (member != nullptr) table->GetConstantDesc(member, &description, &count);
      if (element != nullptr) table->SetFloatArray(&device, element, floats, 64);
    }
    table->SetFloatArray(&device, constant, floats, 64);
    // Lengths from 0 to 16 that vary with the input, including partial registers: 35 bytes of
    // input pass 1 float, 34 pass none.
    table->SetFloatArray(&device, constant, floats, static_cast<UINT>(size % 17));
    table->SetIntArray(&device, constant, ints, 64);
    table->SetBoolArray(&device, constant, ints, 64);
    // SetValue takes its size in bytes (256 here), where the array setters take a number of
    // elements.
    table->SetValue(&device, constant, floats, sizeof floats);
    table->SetMatrix(&device, constant, &matrix);
    table->SetMatrixTranspose(&device, constant, &matrix);
    table->SetVectorArray(&device, constant, vectors, 4);
    table->SetFloat(&device, constant, 1.0f);
  }
  // The fuzzer calls this function many times in one process, so a table kept here would add up as
  // a leak.
  table->Release();
  return 0;
}
