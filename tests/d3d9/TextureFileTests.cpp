// D3DXCreateTextureFromFileA on image files written by the test: formats, power-of-two rounding,
// mip chains, alpha and broken files.
#include <d3dx9.h>
#include <stb/stb_image_write.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "DeviceFixture.h"

namespace {

namespace fs = std::filesystem;

// RGBA bytes of a small picture.
struct Bytes {
  int width;
  int height;
  // 1 is grey, 3 is RGB and 4 is RGBA; the value also gives the bytes per pixel in data.
  int channels;
  // Rows run from top to bottom without padding, so pixel (x, y) starts at (y * width + x) *
  // channels.
  std::vector<unsigned char> data;
};

// Neighbouring pixels differ strongly in red and alpha, while green follows x and blue follows y,
// so swapped channels, shifted rows or mirrored images change the texels.
Bytes Checker(int width, int height, int channels) {
  Bytes image{width, height, channels, std::vector<unsigned char>(size_t(width) * height * channels)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &image.data[(size_t(y) * width + x) * channels];
      const bool light = (x + y) % 2 == 0;
      // Pixel (1, 0) is dark and becomes 10, 30, 0, 64. The casts keep the low byte, so green
      // wraps from x = 9 on (270 becomes 14) and blue from y = 7 on.
      const unsigned char rgba[4] = {light ? (unsigned char)200 : (unsigned char)10, (unsigned char)(x * 30),
                                     (unsigned char)(y * 40), (unsigned char)(light ? 255 : 64)};
      // Fewer channels simply keep the front of the list: a one-channel image takes the red value
      // as its grey.
      for (int c = 0; c < channels; ++c) p[c] = rgba[c];
    }
  }
  return image;
}

// Adds a private temporary folder to the device. Tests write their images there with Write or
// WriteRaw, load them through D3DX and read the result back with ReadLevel.
class TextureFileTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    CreateDevice();
    std::random_device random;
    // The random suffix keeps test processes that run at the same time out of each other's files.
    folder = fs::temp_directory_path() / ("d3d9-texture-test-" + std::to_string(random()));
    fs::create_directories(folder);
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code overload does not throw, so a folder that cannot be deleted does not keep the
    // base class from tearing down the device.
    fs::remove_all(folder, ignored);
    DeviceTest::TearDown();
  }

  // The extension picks the encoder. With an unknown one nothing is written, written stays 0 and
  // the expectation at the end fails, so a mistyped name does not pass unnoticed.
  std::string Write(const std::string& name, const Bytes& image) {
    const std::string path = (folder / name).string();
    const std::string extension = fs::path(name).extension().string();
    int written = 0;
    if (extension == ".png") {
      // PNG takes the row length in bytes; the rows of Bytes are packed, so it is width times
      // channels.
      written = stbi_write_png(path.c_str(), image.width, image.height, image.channels, image.data.data(),
                               image.width * image.channels);
    } else if (extension == ".bmp") {
      written = stbi_write_bmp(path.c_str(), image.width, image.height, image.channels, image.data.data());
    } else if (extension == ".tga") {
      written = stbi_write_tga(path.c_str(), image.width, image.height, image.channels, image.data.data());
    } else if (extension == ".jpg") {
      // JPEG loses detail even at quality 95, so tests that compare texels exactly use other
      // formats.
      written = stbi_write_jpg(path.c_str(), image.width, image.height, image.channels, image.data.data(), 95);
    }
    // EXPECT rather than ASSERT, because ASSERT returns from the function without a value and this
    // one must return a string.
    EXPECT_NE(written, 0) << path;
    return path;
  }

  std::string WriteRaw(const std::string& name, const std::string& bytes) {
    const std::string path = (folder / name).string();
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the path is returned. Binary mode keeps the bytes unchanged, and truncation lets a
    // test reuse a name.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }

  // Copies one level into packed 32-bit words, row by row from the top. It suits only formats with
  // 4 bytes per texel, where a word reads as 0xAARRGGBB.
  static std::vector<uint32_t> ReadLevel(IDirect3DTexture9* texture, UINT level) {
    D3DSURFACE_DESC description = {};
    EXPECT_EQ(texture->GetLevelDesc(level, &description), D3D_OK);
    D3DLOCKED_RECT locked = {};
    EXPECT_EQ(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    std::vector<uint32_t> texels(size_t(description.Width) * description.Height);
    // Each row is found through the pitch, since a locked row may be longer than the width * 4
    // bytes that belong to the picture.
    for (UINT y = 0; y < description.Height; ++y)
      std::memcpy(&texels[size_t(y) * description.Width], static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch,
                  description.Width * 4);
    texture->UnlockRect(level);
    return texels;
  }

  fs::path folder;
};

TEST_F(TextureFileTest, EachFormatGivesTheFileSizeFormatAndChain) {
  const struct {
    const char* name;
    int width, height, channels;
    // The expected top level and chain length. 3x5 rounds up to 4x8 and gives 4x8, 2x4, 1x2, 1x1;
    // 33 rounds up to 64 and gives 7 levels.
    UINT textureWidth, textureHeight, levels;
    // Only files with four channels get a format with alpha; grey and RGB files become X8R8G8B8.
    D3DFORMAT format;
  } rows[] = {
      {"opaque.png", 4, 4, 3, 4, 4, 3, D3DFMT_X8R8G8B8},
      {"alpha.png", 4, 2, 4, 4, 2, 3, D3DFMT_A8R8G8B8},
      {"grey.png", 2, 2, 1, 2, 2, 2, D3DFMT_X8R8G8B8},
      {"picture.bmp", 8, 8, 3, 8, 8, 4, D3DFMT_X8R8G8B8},
      {"alpha.tga", 16, 4, 4, 16, 4, 5, D3DFMT_A8R8G8B8},
      {"photo.jpg", 16, 16, 3, 16, 16, 5, D3DFMT_X8R8G8B8},
      {"odd.png", 3, 5, 3, 4, 8, 4, D3DFMT_X8R8G8B8},      // rounded up to powers of two
      {"wide.tga", 33, 1, 4, 64, 1, 7, D3DFMT_A8R8G8B8},
  };
  for (const auto& row : rows) {
    const std::string path = Write(row.name, Checker(row.width, row.height, row.channels));
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileA(device, path.c_str(), &texture), D3D_OK) << row.name;
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetLevelCount(), row.levels) << row.name;
    D3DSURFACE_DESC description = {};
    ASSERT_EQ(texture->GetLevelDesc(0, &description), D3D_OK);
    EXPECT_EQ(description.Width, row.textureWidth) << row.name;
    EXPECT_EQ(description.Height, row.textureHeight) << row.name;
    EXPECT_EQ(description.Format, row.format) << row.name;
    EXPECT_EQ(description.Pool, D3DPOOL_MANAGED) << row.name;
    // The last level must be 1x1, which together with the level count shows that the chain is
    // complete.
    ASSERT_EQ(texture->GetLevelDesc(row.levels - 1, &description), D3D_OK);
    EXPECT_EQ(description.Width, 1u) << row.name;
    EXPECT_EQ(description.Height, 1u) << row.name;
    // The loader hands over the only reference, so a single Release frees the texture.
    EXPECT_EQ(texture->Release(), 0u);
  }
  EXPECT_EQ(CountOf(device), 1u);
}

TEST_F(TextureFileTest, LosslessTexelsArrivePixelForPixelAndMipsAverage) {
  // Both sides are already powers of two, so the top level is copied without resampling and can be
  // compared exactly.
  const Bytes image = Checker(4, 2, 4);
  const std::string path = Write("exact.png", image);
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileA(device, path.c_str(), &texture), D3D_OK);
  const std::vector<uint32_t> top = ReadLevel(texture, 0);
  ASSERT_EQ(top.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    const unsigned char* p = &image.data[size_t(i) * 4];
    // The file stores R, G, B, A in that order while the texel is an ARGB word: pixel 0 with 200,
    // 0, 0, 255 becomes 0xFFC80000.
    const uint32_t expected = (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    EXPECT_EQ(top[i], expected) << "texel " << i;
  }
  // Level 1 (2 x 1): each texel the rounded average of a 2 x 2 block, alpha included.
  const std::vector<uint32_t> second = ReadLevel(texture, 1);
  ASSERT_EQ(second.size(), 2u);
  for (int x = 0; x < 2; ++x) {
    // Each of the four bytes is averaged on its own, so no carry can run from one channel into the
    // next.
    for (int shift = 0; shift < 32; shift += 8) {
      // The top level is 4 texels wide, so 4 + 2 * x is the texel directly below 2 * x.
      const uint32_t sum = ((top[2 * x] >> shift) & 0xFF) + ((top[2 * x + 1] >> shift) & 0xFF) +
                           ((top[4 + 2 * x] >> shift) & 0xFF) + ((top[4 + 2 * x + 1] >> shift) & 0xFF);
      // Adding 2 before dividing by 4 rounds to nearest. The alpha of the first block is 255 + 64
      // + 64 + 255 = 638, which gives 160; plain division would give 159.
      EXPECT_EQ((second[x] >> shift) & 0xFF, (sum + 2) / 4) << "texel " << x << " shift " << shift;
    }
  }
  texture->Release();
}

TEST_F(TextureFileTest, EmptyPngDataChunksHoldNothing) {
  // A PNG may split its data over IDAT chunks of any length, none too: empty ones before and between them.
  const Bytes image = Checker(4, 4, 4);
  const std::string path = Write("chunks.png", image);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A whole chunk without data: four length bytes, the type and four checksum bytes. The explicit
  // size of 12 is needed because the literal begins with zero bytes, which would otherwise end the
  // string at once.
  const std::string empty("\0\0\0\0IDAT\x35\xAF\x06\x1E", 12);
  // A chunk starts with its length, 4 bytes before the type name, so stepping back makes the
  // insertion land between two chunks. The position is used only after the check that IDAT was
  // found.
  const size_t data = bytes.find("IDAT") - 4;
  ASSERT_NE(bytes.find("IDAT"), std::string::npos);
  bytes.insert(data, empty + empty);
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileA(device, WriteRaw("empty-chunks.png", bytes).c_str(), &texture), D3D_OK);
  const std::vector<uint32_t> top = ReadLevel(texture, 0);
  for (int i = 0; i < 16; ++i) {
    const unsigned char* p = &image.data[size_t(i) * 4];
    // Comparing every texel shows that the empty chunks neither end the picture early nor shift
    // its data.
    EXPECT_EQ(top[i], (uint32_t(p[3]) << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]) << "texel " << i;
  }
  texture->Release();
}

TEST_F(TextureFileTest, AJpegScanWithUndefinedHuffmanTablesIsRefused) {
  // Its scan names tables 3, which no segment defines.
  const std::string path = Write("tables.jpg", Checker(16, 16, 3));
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // FF DA marks the start of a scan. Two length bytes follow, then the number of components at
  // offset 4.
  const size_t scan = bytes.find("\xFF\xDA");
  ASSERT_NE(scan, std::string::npos);
  const int components = static_cast<unsigned char>(bytes[scan + 4]);
  // Each component takes two bytes, its id and then its table numbers, so the table bytes of three
  // components sit at offsets 6, 8 and 10. The high half of 0x33 selects the DC table and the low
  // half the AC table.
  for (int c = 0; c < components; ++c) bytes[scan + 6 + 2 * c] = '\x33';
  IDirect3DTexture9* texture = reinterpret_cast<IDirect3DTexture9*>(uintptr_t(1));
  EXPECT_EQ(D3DXCreateTextureFromFileA(device, WriteRaw("undefined-tables.jpg", bytes).c_str(), &texture),
            D3DXERR_INVALIDDATA);
  EXPECT_EQ(texture, nullptr);
}

TEST_F(TextureFileTest, OpaqueImagesReadWithFullAlphaAndRoundingKeepsTheCorners) {
  Bytes image{3, 3, 3, std::vector<unsigned char>(27, 0)};
  // Corners red, green, blue, white; the middle black.
  const unsigned char corners[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  // Pixel indexes of the corners in a 3x3 image; multiplied by 3 they become byte offsets into the
  // RGB data.
  const int positions[4] = {0, 2, 6, 8};
  for (int i = 0; i < 4; ++i) std::memcpy(&image.data[positions[i] * 3], corners[i], 3);
  const std::string path = Write("corners.bmp", image);
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileA(device, path.c_str(), &texture), D3D_OK);
  const std::vector<uint32_t> top = ReadLevel(texture, 0);
  ASSERT_EQ(top.size(), 16u);
  // The BMP carries no alpha. Although the format ignores that byte, it must be filled with 0xFF.
  for (uint32_t texel : top) EXPECT_EQ(texel >> 24, 0xFFu);
  // Resampling to 4 x 4 keeps the corner colours at the corners.
  EXPECT_EQ(top[0] & 0xFFFFFF, 0xFF0000u);
  // In the 4x4 result, index 3 ends the first row, 12 begins the last and 15 ends it. These checks
  // also catch a picture turned upside down, which is easy to do with BMP.
  EXPECT_EQ(top[3] & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(top[12] & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(top[15] & 0xFFFFFF, 0xFFFFFFu);
  texture->Release();
}

// A DDS file: the 128-byte header for a width, height and pixel format, then the data.
std::string Dds(uint32_t width, uint32_t height, uint32_t pixelFlags, const char* fourCc, uint32_t bitCount,
                const uint32_t (&masks)[4], const std::string& data, uint32_t caps2 = 0) {
  // Every field that is not set below stays zero, among them the mip count.
  std::string file(128, '\0');
  // Writes the value as four bytes, lowest first, so the header comes out the same on any host.
  auto put = [&](size_t offset, uint32_t value) {
    for (int b = 0; b < 4; ++b) file[offset + b] = char((value >> (8 * b)) & 0xFF);
  };
  file.replace(0, 4, "DDS ");
  // The size field leaves out the 4-byte magic: 128 - 4 = 124.
  put(4, 124);
  put(8, 0x1007);  // caps, height, width, pixel format
  put(12, height);
  put(16, width);
  put(76, 32);
  // 0x41 goes with masks and a bit count, 0x4 with a four-character code.
  put(80, pixelFlags);
  // Uncompressed files pass null and keep zeros here.
  if (fourCc != nullptr) file.replace(84, 4, fourCc);
  put(88, bitCount);
  // Red, green, blue and alpha masks at 92, 96, 100 and 104.
  for (int i = 0; i < 4; ++i) put(92 + 4 * i, masks[i]);
  put(108, 0x1000);
  // The cube map case passes its face flags here; 0 describes a plain 2D texture.
  put(112, caps2);
  return file + data;
}

TEST_F(TextureFileTest, DdsFilesUncompressedAndDxt) {
  // 2 x 2 A8R8G8B8: the words as they lie in memory.
  const uint32_t argb[4] = {0x80FF0000, 0xFF00FF00, 0x400000FF, 0x00FFFFFF};
  std::string words(reinterpret_cast<const char*>(argb), sizeof argb);
  const std::string uncompressed = WriteRaw(
      "argb.dds", Dds(2, 2, 0x41, nullptr, 32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, words));
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3DXCreateTextureFromFileA(device, uncompressed.c_str(), &texture), D3D_OK);
  D3DSURFACE_DESC description = {};
  ASSERT_EQ(texture->GetLevelDesc(0, &description), D3D_OK);
  EXPECT_EQ(description.Format, D3DFMT_A8R8G8B8);
  // The file holds only the 2x2 level, so the second level must have been generated by the loader.
  EXPECT_EQ(texture->GetLevelCount(), 2u);
  const std::vector<uint32_t> texels = ReadLevel(texture, 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(texels[i], argb[i]) << i;
  texture->Release();

  // One DXT1 block: colour 0 pure red, colour 1 pure blue (565), texel i uses palette entry i % 4.
  const unsigned char block[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};
  const std::string dxt1 = WriteRaw(
      "block.dds", Dds(4, 4, 0x4, "DXT1", 0, {0, 0, 0, 0}, std::string(reinterpret_cast<const char*>(block), 8)));
  ASSERT_EQ(D3DXCreateTextureFromFileA(device, dxt1.c_str(), &texture), D3D_OK);
  const std::vector<uint32_t> decoded = ReadLevel(texture, 0);
  EXPECT_EQ(decoded[0], 0xFFFF0000u);  // index 0
  EXPECT_EQ(decoded[1], 0xFF0000FFu);  // index 1
  // Red is 2 * 255 / 3 = 170 = 0xAA and blue 255 / 3 = 85 = 0x55; entry 3 has the weights
  // exchanged.
  EXPECT_EQ(decoded[2], 0xFFAA0055u);  // two thirds red, one third blue
  EXPECT_EQ(decoded[3], 0xFF5500AAu);
  texture->Release();

  // Short data, an unknown compression and a cube map are refused.
  const std::string rows[] = {
      WriteRaw("short.dds", Dds(4, 4, 0x41, nullptr, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, words)),
      WriteRaw("ati.dds", Dds(4, 4, 0x4, "ATI2", 0, {0, 0, 0, 0}, std::string(16, '\0'))),
      WriteRaw("cube.dds", Dds(2, 2, 0x41, nullptr, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, words + words + words +
                                                                                                   words + words + words,
                               0xFE00)),
      WriteRaw("header.dds", "DDS |"),
  };
  // The first file needs 4 * 4 * 4 = 64 bytes but has 16. The ATI2 file has the 16 bytes of one
  // full block and the cube map has all six faces, so those two fail for their kind and not for
  // lack of data. The last one ends inside the header.
  for (const std::string& path : rows) {
    texture = reinterpret_cast<IDirect3DTexture9*>(uintptr_t(1));
    EXPECT_EQ(D3DXCreateTextureFromFileA(device, path.c_str(), &texture), D3DXERR_INVALIDDATA) << path;
    EXPECT_EQ(texture, nullptr);
  }
  EXPECT_EQ(CountOf(device), 1u);
}

TEST_F(TextureFileTest, UnreadableFilesFailCleanly) {
  // Left empty on purpose: it serves only the argument checks at the end. They expect
  // D3DERR_INVALIDCALL rather than D3DXERR_INVALIDDATA, so bad arguments must be reported ahead of
  // bad contents.
  const std::string png = WriteRaw("good.png", "");
  {
    // A valid PNG cut off halfway through its data.
    const std::string whole = Write("whole.png", Checker(16, 16, 3));
    std::ifstream in(whole, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WriteRaw("cut.png", bytes.substr(0, bytes.size() / 2));
  }
  // Opening a FIFO for reading normally blocks until a writer appears, so a loader that opens it
  // carelessly would hang the test instead of failing it.
  ASSERT_EQ(mkfifo((folder / "pipe.png").c_str(), 0644), 0);
  {
    // A valid JPEG with a Huffman table of 300 codes (at most 256 exist) before its own tables.
    const std::string whole = Write("whole.jpg", Checker(16, 16, 3));
    std::ifstream in(whole, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The segment length 0x013F is 319: 2 for itself, 1 for the table id, 16 code counts and 300
    // symbols. The last two counts, 45 and 255, add up to the 300 codes. The size of 5 keeps the
    // zero byte at the end of the first literal.
    std::string table = std::string("\xFF\xC4\x01\x3F\x00", 5) + std::string(14, '\0') + "\x2D\xFF" + std::string(300, '\0');
    // The first two bytes are the start marker, which has to stay in front.
    WriteRaw("huffman.jpg", bytes.substr(0, 2) + table + bytes.substr(2));
  }
  {
    // A valid PNG whose data chunk claims 2 GB.
    const std::string whole = Write("long.png", Checker(16, 16, 3));
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Overwrites the 4-byte length in front of the type. 0x7FFFFFF0 is still positive as a signed
    // 32-bit number, so a test for negative lengths does not catch it.
    bytes.replace(bytes.find("IDAT") - 4, 4, "\x7F\xFF\xFF\xF0");
    // Replaces the valid file of the same name, whose contents were read into memory beforehand.
    WriteRaw("long.png", bytes);
  }
  const std::string rows[] = {
      (folder / "huffman.jpg").string(),
      (folder / "long.png").string(),
      // A run-length TGA of 4096 x 4096 pixels in 28 bytes: all but a few would be made up.
      WriteRaw("short.tga", std::string("\0\0\x0A\0\0\0\0\0\0\0\0\0\0\x10\0\x10\x18\0", 18) + std::string(10, '\x7F')),
      (folder / "missing.png").string(),
      WriteRaw("empty.png", ""),
      WriteRaw("text.png", "this is not an image at all"),
      (folder / "cut.png").string(),
      WriteRaw("header.bmp", std::string("BM\x36\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\xFF\xFF\xFF\x7F\xFF\xFF\xFF\x7F", 26)),
      folder.string(),  // a folder, not a file
      (folder / "pipe.png").string(),  // a FIFO without a writer: refused, not waited on
      "/dev/zero",                     // a device without end
  };
  // Missing, empty, foreign and damaged files all give the same error code. The BMP header claims
  // 2147483647 pixels for each side, so its size overflows when computed in 32 bits.
  for (const std::string& path : rows) {
    IDirect3DTexture9* texture = reinterpret_cast<IDirect3DTexture9*>(uintptr_t(1));
    EXPECT_EQ(D3DXCreateTextureFromFileA(device, path.c_str(), &texture), D3DXERR_INVALIDDATA) << path;
    EXPECT_EQ(texture, nullptr) << path;
  }
  IDirect3DTexture9* texture = nullptr;
  EXPECT_EQ(D3DXCreateTextureFromFileA(device, nullptr, &texture), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateTextureFromFileA(nullptr, png.c_str(), &texture), D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateTextureFromFileA(device, png.c_str(), nullptr), D3DERR_INVALIDCALL);
  EXPECT_EQ(CountOf(device), 1u);  // nothing was left behind
}

// Every prefix and many single-byte corruptions of valid files: each loads or fails with
// D3DXERR_INVALIDDATA, and never reads past the file (the sanitizer build checks that part).
TEST_F(TextureFileTest, CutAndCorruptedFilesNeverCrash) {
  const uint32_t masks[4] = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  std::vector<std::string> originals;
  // A height of 6 is not a power of two, so variants that still decode also pass through the
  // resampling.
  for (const char* name : {"cut.png", "cut.bmp", "cut.tga", "cut.jpg"}) {
    const std::string path = Write(name, Checker(8, 6, 3));
    std::ifstream in(path, std::ios::binary);
    originals.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Both DDS files carry exactly the data they need: 8 * 8 * 4 = 256 bytes uncompressed, and four
  // DXT5 blocks of 16 bytes. Any cut therefore leaves them short.
  originals.push_back(Dds(8, 8, 0x41, nullptr, 32, masks, std::string(256, '\x7F')));
  originals.push_back(Dds(8, 8, 0x4, "DXT5", 0, masks, std::string(64, '\x33')));
  // The fixed seed makes the same corruptions on each run, so a failure can be repeated.
  std::mt19937 random(1234);
  for (const std::string& original : originals) {
    std::vector<std::string> variants;
    // Cuts are dense at the start, where the headers are, and thin out later: every length up to
    // 16, then 18, 20 and so on to 32, then 35. This keeps the number of loads small for larger
    // files.
    for (size_t length = 0; length < original.size(); length += 1 + length / 16) variants.push_back(original.substr(0, length));
    for (int i = 0; i < 40; ++i) {
      std::string corrupted = original;
      // The new byte may equal the old one or fall where it does no harm, so a corrupted file may
      // still load, and both outcomes are accepted below.
      corrupted[random() % corrupted.size()] = char(random());
      variants.push_back(corrupted);
    }
    for (const std::string& bytes : variants) {
      // One file is rewritten for each variant. Its name has no extension and so gives no hint of
      // the format.
      const std::string path = WriteRaw("variant", bytes);
      IDirect3DTexture9* texture = nullptr;
      const HRESULT result = D3DXCreateTextureFromFileA(device, path.c_str(), &texture);
      if (result == D3D_OK) {
        ASSERT_NE(texture, nullptr);
        texture->Release();
      } else {
        // Other error codes count as failures: D3DERR_INVALIDCALL, for one, would blame the caller
        // for a damaged file.
        EXPECT_EQ(result, D3DXERR_INVALIDDATA);
        EXPECT_EQ(texture, nullptr);
      }
    }
  }
  // After all the loads the count shows that no failing path kept a texture or a device reference.
  EXPECT_EQ(CountOf(device), 1u);
}

TEST_F(TextureFileTest, FailuresOfTheLoadAndOfTheDeviceAreReported) {
  const std::string path = Write("fine.png", Checker(4, 4, 3));
  IDirect3DTexture9* texture = nullptr;
  platform::journal::FailCall("D3DXCreateTextureFromFileA");
  // Only the sign is checked: a failing HRESULT is negative, and this case does not fix which code
  // it is.
  EXPECT_LT(D3DXCreateTextureFromFileA(device, path.c_str(), &texture), 0);
  EXPECT_EQ(texture, nullptr);
  platform::journal::FailCall("IDirect3DDevice9::CreateTexture");
  // The file is fine, so the device's own error has to come through unchanged and not turn into
  // D3DXERR_INVALIDDATA.
  EXPECT_EQ(D3DXCreateTextureFromFileA(device, path.c_str(), &texture), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(texture, nullptr);
  // The 4x4 texture has three levels, so the failure comes after level 0 has been locked and
  // filled, when the loader already owns a texture it must give back.
  platform::journal::FailCall("IDirect3DTexture9::LockRect", 2);  // the second level
  EXPECT_EQ(D3DXCreateTextureFromFileA(device, path.c_str(), &texture), D3DERR_INVALIDCALL);
  EXPECT_EQ(texture, nullptr);
  EXPECT_EQ(CountOf(device), 1u);  // the half-filled texture was released
  const auto lines = platform::journal::LinesOf("D3DXCreateTextureFromFileA");
  // All three loads failed, yet each one is in the journal.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("\"" + path + "\""), std::string::npos) << lines[0];
}

}  // namespace
