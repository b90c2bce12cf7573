// Buffers, vertex declarations, shader constants and textures of the device.
#include <cstring>

#include "DeviceFixture.h"

namespace {

// Gives each test a fresh device, so the tests share no state and may run in any order. Several of
// them end by checking that the device count is back at 1: a buffer, declaration or texture that
// outlives its test, or a refused creation that still took a reference, would show up there.
class ResourceTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    CreateDevice();
  }
};

TEST_F(ResourceTest, BuffersOfLengthZeroAreRefused) {
  // The pointer starts at a non-null dummy value, so the null check below proves that the failing
  // call wrote to it. Started at null, the check would pass even if the call left the output
  // alone.
  IDirect3DVertexBuffer9* vertices = reinterpret_cast<IDirect3DVertexBuffer9*>(uintptr_t(1));
  EXPECT_EQ(device->CreateVertexBuffer(0, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vertices, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(vertices, nullptr);
  IDirect3DIndexBuffer9* indices = reinterpret_cast<IDirect3DIndexBuffer9*>(uintptr_t(1));
  EXPECT_EQ(device->CreateIndexBuffer(0, D3DUSAGE_WRITEONLY, D3DFMT_INDEX32, D3DPOOL_DEFAULT, &indices, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(indices, nullptr);
  // 12 bytes is a valid length, so only the format can cause the refusal: a colour format is not
  // an index width.
  EXPECT_EQ(device->CreateIndexBuffer(12, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &indices, nullptr), D3DERR_INVALIDCALL);
  HANDLE shared = nullptr;
  // Length, usage and pool are acceptable here; the non-null shared handle is what gets refused.
  EXPECT_EQ(device->CreateVertexBuffer(36, 0, 0, D3DPOOL_DEFAULT, &vertices, &shared), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->CreateVertexBuffer(36, 0, 0, D3DPOOL_SCRATCH, &vertices, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(CountOf(device), 1u);
}

TEST_F(ResourceTest, LockRules) {
  IDirect3DVertexBuffer9* buffer = nullptr;
  // 72 bytes hold two vertices of 36 bytes, the stride used with SetStreamSource in these tests.
  ASSERT_EQ(device->CreateVertexBuffer(72, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &buffer, nullptr), D3D_OK);
  D3DVERTEXBUFFER_DESC description = {};
  ASSERT_EQ(buffer->GetDesc(&description), D3D_OK);
  EXPECT_EQ(description.Size, 72u);
  EXPECT_EQ(description.Pool, D3DPOOL_DEFAULT);
  EXPECT_EQ(description.Usage, DWORD(D3DUSAGE_WRITEONLY));

  void* whole = nullptr;
  // Offset 0 with size 0 asks for the whole buffer. The address is kept after the Unlock as the
  // base for the pointer comparisons in the table below, which therefore also require that the
  // memory does not move between locks.
  ASSERT_EQ(buffer->Lock(0, 0, &whole, 0), D3D_OK);
  ASSERT_NE(whole, nullptr);
  std::memset(whole, 0xAB, 72);  // the whole buffer is writable
  ASSERT_EQ(buffer->Unlock(), D3D_OK);
  EXPECT_EQ(buffer->Unlock(), D3DERR_INVALIDCALL);  // not locked any more

  // Offsets point into the same memory; a size of 0 reaches the end.
  const struct {
    UINT offset;
    UINT size;
    // D3D_OK rows must return a pointer into the buffer; the others must set the output to null.
    HRESULT expected;
  } rows[] = {{36, 36, D3D_OK}, {36, 0, D3D_OK}, {72, 0, D3D_OK}, {0, 73, D3DERR_INVALIDCALL},
              {40, 36, D3DERR_INVALIDCALL}, {73, 0, D3DERR_INVALIDCALL}, {0xFFFFFFF0u, 32, D3DERR_INVALIDCALL}};
  // A range is valid while offset + size stays within 72: 36 + 36 just fits, 40 + 36 = 76 does
  // not. Offset 72 with size 0 is accepted as an empty rest, but 73 is already outside. In the
  // last row 0xFFFFFFF0 + 32 wraps to 16 in 32 bits, so a check that simply adds the two would let
  // it through.
  for (const auto& row : rows) {
    void* part = reinterpret_cast<void*>(uintptr_t(1));
    EXPECT_EQ(buffer->Lock(row.offset, row.size, &part, 0), row.expected) << row.offset << "+" << row.size;
    if (row.expected == D3D_OK) {
      // For offset 72 this is the address one past the end, which may be compared but not written.
      EXPECT_EQ(part, static_cast<uint8_t*>(whole) + row.offset);
      // Each successful row must be unlocked, or the lock depth would grow and the unlock checks
      // further down would no longer balance.
      EXPECT_EQ(buffer->Unlock(), D3D_OK);
    } else {
      EXPECT_EQ(part, nullptr);
    }
  }
  // With nowhere to store the address the lock is refused and leaves nothing to unlock.
  EXPECT_EQ(buffer->Lock(0, 0, nullptr, 0), D3DERR_INVALIDCALL);

  // Locks nest as in Direct3D 9: each Unlock ends one.
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(buffer->Lock(0, 0, &first, 0), D3D_OK);
  ASSERT_EQ(buffer->Lock(0, 0, &second, 0), D3D_OK);
  // A nested lock gives the same address again, not a second copy of the data.
  EXPECT_EQ(first, second);
  EXPECT_EQ(buffer->Unlock(), D3D_OK);
  EXPECT_EQ(buffer->Unlock(), D3D_OK);

  // The count goes straight to 0 because the earlier locks were all ended and took no lasting
  // reference on the buffer.
  EXPECT_EQ(buffer->Release(), 0u);
  // A stale pointer after the last Release is refused, not dereferenced into freed memory.
  void* stale = reinterpret_cast<void*>(uintptr_t(1));
  EXPECT_EQ(buffer->Lock(0, 0, &stale, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(stale, nullptr);
  EXPECT_EQ(buffer->Unlock(), D3DERR_INVALIDCALL);
  // Releasing once more reports 0 again; the count must not wrap below zero to a huge unsigned
  // value.
  EXPECT_EQ(buffer->Release(), 0u);
  // The device has to recognise the dead buffer as well, since binding it would leave a stream
  // pointing at a released object.
  EXPECT_EQ(device->SetStreamSource(0, buffer, 0, 36), D3DERR_INVALIDCALL);
  EXPECT_EQ(CountOf(device), 1u);
}

TEST_F(ResourceTest, IndexBuffersOfBothWidths) {
  // The same 24 bytes hold twelve 16-bit or six 32-bit indices; size and format must come back
  // from GetDesc as they were given.
  for (D3DFORMAT format : {D3DFMT_INDEX16, D3DFMT_INDEX32}) {
    IDirect3DIndexBuffer9* buffer = nullptr;
    ASSERT_EQ(device->CreateIndexBuffer(24, D3DUSAGE_WRITEONLY, format, D3DPOOL_DEFAULT, &buffer, nullptr), D3D_OK);
    D3DINDEXBUFFER_DESC description = {};
    ASSERT_EQ(buffer->GetDesc(&description), D3D_OK);
    EXPECT_EQ(description.Format, format);
    EXPECT_EQ(description.Size, 24u);
    EXPECT_EQ(buffer->GetType(), D3DRTYPE_INDEXBUFFER);
    ASSERT_EQ(device->SetIndices(buffer), D3D_OK);
    // The buffer is released while still bound. The result is 0 because the device's binding is
    // not part of the count the caller sees.
    EXPECT_EQ(buffer->Release(), 0u);
    // Clears the binding so that the next pass, and the teardown of the device, start without the
    // released buffer.
    ASSERT_EQ(device->SetIndices(nullptr), D3D_OK);
  }
}

TEST_F(ResourceTest, LockOfTheReleasedBufferIsJournalled) {
  IDirect3DIndexBuffer9* buffer = nullptr;
  ASSERT_EQ(device->CreateIndexBuffer(12, D3DUSAGE_WRITEONLY, D3DFMT_INDEX32, D3DPOOL_DEFAULT, &buffer, nullptr), D3D_OK);
  void* data = nullptr;
  // Arms a failure for one call: the first Lock below fails and the second, with the same
  // arguments, succeeds.
  platform::journal::FailCall("IDirect3DIndexBuffer9::Lock");
  EXPECT_EQ(buffer->Lock(0, 0, &data, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
  EXPECT_EQ(buffer->Unlock(), D3D_OK);
  const auto lines = platform::journal::LinesOf("IDirect3DIndexBuffer9::Lock");
  // The failed attempt is recorded too, so both Lock calls appear in the journal.
  ASSERT_EQ(lines.size(), 2u);
  // rfind with position 0 is a prefix test. The line is compared only up to 0x because the address
  // that follows differs from run to run.
  EXPECT_EQ(lines[0].rfind("IDirect3DIndexBuffer9::Lock 0, 0, 0x", 0), 0u) << lines[0];
  buffer->Release();
}

// The viewer's one declaration: position, normal, texture coordinate, colour.
const D3DVERTEXELEMENT9 kViewerElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    {0, 32, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    D3DDECL_END(),
};

// The elements start at 0, 12, 24 and 32, and the 4-byte colour ends the vertex at 36 bytes.
TEST_F(ResourceTest, DeclarationRoundTripsThroughGetDeclaration) {
  IDirect3DVertexDeclaration9* declaration = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(kViewerElements, &declaration), D3D_OK);
  UINT count = 0;
  // With a null array only the count is written, so a caller can size its array first. The 5 is
  // four elements plus the end marker.
  ASSERT_EQ(declaration->GetDeclaration(nullptr, &count), D3D_OK);
  EXPECT_EQ(count, 5u);
  D3DVERTEXELEMENT9 copy[5] = {};
  ASSERT_EQ(declaration->GetDeclaration(copy, &count), D3D_OK);
  // A byte comparison works because an element is 8 bytes without padding; it covers the end
  // marker as well.
  EXPECT_EQ(std::memcmp(copy, kViewerElements, sizeof copy), 0);

  ASSERT_EQ(device->SetVertexDeclaration(declaration), D3D_OK);
  IDirect3DVertexDeclaration9* current = nullptr;
  ASSERT_EQ(device->GetVertexDeclaration(&current), D3D_OK);
  EXPECT_EQ(current, declaration);
  // GetVertexDeclaration added a reference for the caller. Giving it back leaves 1, the one from
  // creation, since the binding itself does not show in the count.
  EXPECT_EQ(current->Release(), 1u);
  ASSERT_EQ(device->SetVertexDeclaration(nullptr), D3D_OK);
  EXPECT_EQ(declaration->Release(), 0u);
}

// Each row breaks one rule in an otherwise valid element: type 18, usage 14 and method 7 lie just
// past the last defined values, streams run from 0 to 15, and offsets must be multiples of 4.
TEST_F(ResourceTest, MalformedDeclarationsAreRefused) {
  const D3DVERTEXELEMENT9 end = D3DDECL_END();
  const struct {
    const char* what;
    D3DVERTEXELEMENT9 element;
  } rows[] = {
      {"unknown type", {0, 0, 18, 0, D3DDECLUSAGE_POSITION, 0}},
      {"unknown usage", {0, 0, D3DDECLTYPE_FLOAT3, 0, 14, 0}},
      {"stream 16", {16, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}},
      {"odd offset", {0, 2, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}},
      {"unknown method", {0, 0, D3DDECLTYPE_FLOAT3, 7, D3DDECLUSAGE_POSITION, 0}},
  };
  for (const auto& row : rows) {
    // The end marker follows the bad element, so the list is properly closed and the refusal can
    // only come from the element.
    const D3DVERTEXELEMENT9 elements[] = {row.element, end};
    IDirect3DVertexDeclaration9* declaration = reinterpret_cast<IDirect3DVertexDeclaration9*>(uintptr_t(1));
    EXPECT_EQ(device->CreateVertexDeclaration(elements, &declaration), D3DERR_INVALIDCALL) << row.what;
    EXPECT_EQ(declaration, nullptr) << row.what;
  }
  // Both elements are valid on their own and do not overlap, at offsets 0 and 12. The fault is
  // that POSITION with usage index 0 appears twice.
  const D3DVERTEXELEMENT9 twice[] = {kViewerElements[0], {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, end};
  IDirect3DVertexDeclaration9* declaration = nullptr;
  EXPECT_EQ(device->CreateVertexDeclaration(twice, &declaration), D3DERR_INVALIDCALL);
  // No end marker within 64 elements: the walk stops there.
  std::vector<D3DVERTEXELEMENT9> endless(80);
  for (size_t i = 0; i < endless.size(); ++i)
    endless[i] = {0, WORD(i * 4), D3DDECLTYPE_FLOAT1, 0, D3DDECLUSAGE_TEXCOORD, BYTE(i % 16)};
  EXPECT_EQ(device->CreateVertexDeclaration(endless.data(), &declaration), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->CreateVertexDeclaration(nullptr, &declaration), D3DERR_INVALIDCALL);
  // None of the refused declarations may have kept a reference on the device.
  EXPECT_EQ(CountOf(device), 1u);
}

// A float or int register is four values wide, so the arrays of 8 fill two registers, while a BOOL
// register holds one value. Counts passed to the calls are in registers, not values.
TEST_F(ResourceTest, ConstantRegistersRoundTripWithinTheirRanges) {
  float floats[8];
  // 0.5, 1.5 up to 7.5 are exact in binary, so the values read back can be compared byte by byte.
  for (int i = 0; i < 8; ++i) floats[i] = float(i) + 0.5f;
  int ints[8] = {1, -2, 3, -4, 5, -6, 7, -8};
  BOOL bools[3] = {TRUE, 7, FALSE};

  // The starts are chosen so that several writes end exactly on the last register: 254 + 2 = 256
  // vertex floats, 222 + 2 = 224 pixel floats, 14 + 2 = 16 ints and 13 + 3 = 16 bools.
  ASSERT_EQ(device->SetVertexShaderConstantF(254, floats, 2), D3D_OK);
  ASSERT_EQ(device->SetPixelShaderConstantF(222, floats, 2), D3D_OK);
  ASSERT_EQ(device->SetVertexShaderConstantI(14, ints, 2), D3D_OK);
  ASSERT_EQ(device->SetPixelShaderConstantI(0, ints, 2), D3D_OK);
  ASSERT_EQ(device->SetVertexShaderConstantB(13, bools, 3), D3D_OK);
  ASSERT_EQ(device->SetPixelShaderConstantB(0, bools, 3), D3D_OK);

  float readFloats[8] = {};
  ASSERT_EQ(device->GetVertexShaderConstantF(254, readFloats, 2), D3D_OK);
  EXPECT_EQ(std::memcmp(readFloats, floats, sizeof floats), 0);
  ASSERT_EQ(device->GetPixelShaderConstantF(222, readFloats, 2), D3D_OK);
  EXPECT_EQ(std::memcmp(readFloats, floats, sizeof floats), 0);
  int readInts[8] = {};
  ASSERT_EQ(device->GetVertexShaderConstantI(14, readInts, 2), D3D_OK);
  EXPECT_EQ(std::memcmp(readInts, ints, sizeof ints), 0);
  ASSERT_EQ(device->GetPixelShaderConstantI(0, readInts, 2), D3D_OK);
  EXPECT_EQ(std::memcmp(readInts, ints, sizeof ints), 0);
  BOOL readBools[3] = {};
  ASSERT_EQ(device->GetVertexShaderConstantB(13, readBools, 3), D3D_OK);
  EXPECT_EQ(readBools[0], TRUE);
  EXPECT_EQ(readBools[1], TRUE);  // any non-zero value reads back as TRUE
  EXPECT_EQ(readBools[2], FALSE);

  // One register past each file's end is refused, and nothing is written.
  EXPECT_EQ(device->SetVertexShaderConstantF(255, floats, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetVertexShaderConstantF(256, floats, 1), D3DERR_INVALIDCALL);
  // 1 + 0xFFFFFFFF wraps to 0 in 32 bits, so the range check must not rely on the plain sum.
  EXPECT_EQ(device->SetVertexShaderConstantF(1, floats, 0xFFFFFFFF), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetPixelShaderConstantF(223, floats, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetPixelShaderConstantF(224, floats, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetVertexShaderConstantI(15, ints, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetPixelShaderConstantI(16, ints, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetVertexShaderConstantB(14, bools, 3), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetPixelShaderConstantB(16, bools, 1), D3DERR_INVALIDCALL);
  // Reads obey the same limits as writes: 255 + 2 and 15 + 2 both end one register too far.
  EXPECT_EQ(device->GetVertexShaderConstantF(255, readFloats, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->GetPixelShaderConstantB(15, readBools, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetVertexShaderConstantF(0, nullptr, 1), D3DERR_INVALIDCALL);
  // Register 223 was the second one written at the start, so it still holds floats[4], 4.5. Had
  // the refused write at 223 stored its first register before failing, 0.5 would be here.
  ASSERT_EQ(device->GetPixelShaderConstantF(223, readFloats, 1), D3D_OK);
  EXPECT_EQ(readFloats[0], floats[4]);
}

TEST_F(ResourceTest, TexturesHaveFullChainsAndLockLevelByLevel) {
  IDirect3DTexture9* texture = nullptr;
  // A level count of 0 asks for the full chain, in which each side halves down to a minimum of 1.
  ASSERT_EQ(device->CreateTexture(8, 2, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  ASSERT_EQ(texture->GetLevelCount(), 4u);  // 8x2, 4x1, 2x1, 1x1
  const UINT sizes[4][2] = {{8, 2}, {4, 1}, {2, 1}, {1, 1}};
  for (UINT level = 0; level < 4; ++level) {
    D3DSURFACE_DESC description = {};
    ASSERT_EQ(texture->GetLevelDesc(level, &description), D3D_OK);
    EXPECT_EQ(description.Width, sizes[level][0]);
    EXPECT_EQ(description.Height, sizes[level][1]);
    EXPECT_EQ(description.Format, D3DFMT_A8R8G8B8);
    EXPECT_EQ(description.Pool, D3DPOOL_MANAGED);
    D3DLOCKED_RECT locked = {};
    ASSERT_EQ(texture->LockRect(level, &locked, nullptr, 0), D3D_OK);
    // Rows are packed without padding: 8 texels give a pitch of 32 bytes, the 1x1 level a pitch of
    // 4.
    EXPECT_EQ(locked.Pitch, INT(sizes[level][0] * 4));
    std::memset(locked.pBits, 0x7F, size_t(locked.Pitch) * sizes[level][1]);
    // Unlike the buffers, a texture level takes one lock at a time. The refused second lock must
    // leave the first in force, which the successful unlock after it shows.
    EXPECT_EQ(texture->LockRect(level, &locked, nullptr, 0), D3DERR_INVALIDCALL);  // already locked
    EXPECT_EQ(texture->UnlockRect(level), D3D_OK);
    EXPECT_EQ(texture->UnlockRect(level), D3DERR_INVALIDCALL);
  }
  D3DSURFACE_DESC description;
  // Valid levels are 0 to 3, so 4 is the first one past the chain.
  EXPECT_EQ(texture->GetLevelDesc(4, &description), D3DERR_INVALIDCALL);
  D3DLOCKED_RECT locked;
  EXPECT_EQ(texture->LockRect(4, &locked, nullptr, 0), D3DERR_INVALIDCALL);

  // A rectangle locks from its top-left texel with the level's pitch.
  D3DLOCKED_RECT whole;
  // Locked only to learn the level's base address, which is compared after the unlock but not
  // written through.
  ASSERT_EQ(texture->LockRect(0, &whole, nullptr, 0), D3D_OK);
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
  const RECT part = {2, 1, 5, 2};
  ASSERT_EQ(texture->LockRect(0, &locked, &part, 0), D3D_OK);
  // Right and bottom are exclusive, so the rectangle covers texels 2 to 4 of row 1. Its start is 1
  // * 32 + 2 * 4 = 40 bytes into the level.
  EXPECT_EQ(locked.pBits, static_cast<uint8_t*>(whole.pBits) + 1 * whole.Pitch + 2 * 4);
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
  // On the 8x2 level these fail in turn for a right edge of 9, a width of zero, a negative left
  // edge and a bottom edge of 3.
  const RECT outside[] = {{0, 0, 9, 2}, {3, 0, 3, 1}, {-1, 0, 2, 2}, {0, 1, 8, 3}};
  for (const RECT& rect : outside) EXPECT_EQ(texture->LockRect(0, &locked, &rect, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(texture->Release(), 0u);
}

TEST_F(ResourceTest, TextureCreationRules) {
  IDirect3DTexture9* texture = nullptr;
  const struct {
    UINT width, height, levels;
    DWORD usage;
    D3DFORMAT format;
    D3DPOOL pool;
    HRESULT expected;
    // Compared only for rows that succeed; refused rows carry 0 as filler.
    DWORD levelCount;
  } rows[] = {
      {256, 64, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, D3D_OK, 9},
      {5, 3, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, D3D_OK, 3},  // 5x3, 2x1, 1x1
      {16, 16, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, D3D_OK, 2},
      {16, 16, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3D_OK, 1},
      {16, 16, 6, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL, 0},
      {0, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL, 0},
      {16, 16, 1, 0, D3DFMT_D16, D3DPOOL_MANAGED, D3DERR_INVALIDCALL, 0},
      {16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DERR_INVALIDCALL, 0},
      {16384, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DERR_INVALIDCALL, 0},
  };
  // Level counts follow the larger side: 256 halves to 1 in 9 levels, and 16 allows at most 5, so
  // asking for 6 is refused. With automatic mipmaps only the top level is reported.
  for (const auto& row : rows) {
    EXPECT_EQ(device->CreateTexture(row.width, row.height, row.levels, row.usage, row.format, row.pool, &texture, nullptr),
              row.expected)
        << row.width << "x" << row.height;
    if (row.expected != D3D_OK) {
      // The first refused row follows four successful ones, so the variable still holds an old
      // address there and the call has to clear it.
      EXPECT_EQ(texture, nullptr);
      continue;
    }
    EXPECT_EQ(texture->GetLevelCount(), row.levelCount) << row.width << "x" << row.height;
    EXPECT_EQ(texture->Release(), 0u);
  }
  // A default-pool texture lives in video memory: it can be locked only when it is dynamic.
  for (DWORD usage : {DWORD(0), DWORD(D3DUSAGE_DYNAMIC)}) {
    ASSERT_EQ(device->CreateTexture(4, 4, 1, usage, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture, nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    // Both passes make the same request and differ only in usage, so the dynamic flag alone
    // decides whether the lock is granted.
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), usage == 0 ? D3DERR_INVALIDCALL : D3D_OK);
    if (usage != 0) texture->UnlockRect(0);
    texture->Release();
  }
  EXPECT_EQ(CountOf(device), 1u);
}

TEST_F(ResourceTest, SetCallsRefuseForeignAndOutOfRangeArguments) {
  IDirect3DVertexBuffer9* buffer = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(36, 0, 0, D3DPOOL_DEFAULT, &buffer, nullptr), D3D_OK);
  // Streams are numbered 0 to 15, so 16 is refused even with a valid buffer and stride.
  EXPECT_EQ(device->SetStreamSource(16, buffer, 0, 36), D3DERR_INVALIDCALL);
  // A stream offset must be a multiple of 4.
  EXPECT_EQ(device->SetStreamSource(0, buffer, 2, 36), D3DERR_INVALIDCALL);
  // Pixel samplers end at 15. The numbers from there up to the vertex samplers, which start at
  // 257, are a gap, so a range check needs two separate intervals.
  EXPECT_EQ(device->SetTexture(16, nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetTexture(257, nullptr), D3D_OK);  // a vertex texture sampler

  // An object of another device is not accepted.
  IDirect3DDevice9* other = nullptr;
  D3DPRESENT_PARAMETERS p = WindowedParameters(4, 4);
  // Made from the same Direct3D object, so the two devices differ only in which one created the
  // buffer.
  ASSERT_EQ(direct3D->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &other), D3D_OK);
  EXPECT_EQ(other->SetStreamSource(0, buffer, 0, 36), D3DERR_INVALIDCALL);
  // A count of 0 shows that the refused call left no reference on the second device.
  EXPECT_EQ(other->Release(), 0u);
  EXPECT_EQ(buffer->Release(), 0u);
}

}  // namespace
