// Shaders and draws: creation from bytecode, what a draw checks, and small end-to-end pictures.
#include <d3dx9.h>

#include <stb/stb_image.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "DeviceFixture.h"

#include "settings/settings.h"
#include "shader/execute.h"

namespace {

// vs_2_0: dcl_position v0; dcl_color v1; mov oPos, v0; mov oD0, v1
const DWORD kPassThroughVertexShader[] = {
    0xFFFE0200,
    0x0200001F, 0x80000000, 0x900F0000,  // dcl_position v0
    0x0200001F, 0x8000000A, 0x900F0001,  // dcl_color v1
    0x02000001, 0xC00F0000, 0x90E40000,  // mov oPos, v0
    0x02000001, 0xD00F0000, 0x90E40001,  // mov oD0, v1
    0x0000FFFF,
};

// ps_2_0: dcl v0; mov oC0, v0
const DWORD kColourPixelShader[] = {
    0xFFFF0200,
    0x0200001F, 0x80000000, 0x900F0000,  // dcl v0
    0x02000001, 0x800F0800, 0x90E40000,  // mov oC0, v0
    0x0000FFFF,
};

// ps_2_0: mov oC0, c0
const DWORD kConstantPixelShader[] = {
    0xFFFF0200,
    0x02000001, 0x800F0800, 0xA0E40000,  // mov oC0, c0
    0x0000FFFF,
};

// vs_3_0 version token with nothing else: valid, and never paired with a 2.0 pixel shader.
const DWORD kEmptyVertexShader3[] = {
    0xFFFE0300,
    0x0200001F, 0x80000000, 0x900F0000,  // dcl_position v0
    0x0200001F, 0x80000000, 0xE00F0000,  // dcl_position o0
    0x02000001, 0xE00F0000, 0x90E40000,  // mov o0, v0
    0x0000FFFF,
};

// The layout has to agree with kElements: three floats fill bytes 0 to 11, the colour follows at
// 12, and the stride is 16.
struct Vertex {
  float x, y, z;
  D3DCOLOR color;
};

// Elements reach shader inputs by usage and not by order: POSITION 0 feeds the register declared
// with dcl_position, and COLOR 0 the one declared with dcl_color. D3DDECL_END closes the list and
// must stay last.
const D3DVERTEXELEMENT9 kElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    D3DDECL_END(),
};

// Gives each draw test an 8 by 8 device and looks after the objects it creates. A test usually
// calls BindScene, clears, draws inside a scene and compares the pixels from Back. Objects passed
// to Keep are released in TearDown.
class DrawTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // The tests index pixels as y * 8 + x and expect 64 of them, so this size cannot change alone.
    CreateDevice(8, 8);
  }
  void TearDown() override {
    // The device is null when its creation failed. Otherwise the bindings are undone first, so
    // that the releases below are what ends the objects.
    if (device != nullptr) {
      device->SetVertexShader(nullptr);
      device->SetPixelShader(nullptr);
      device->SetVertexDeclaration(nullptr);
      device->SetStreamSource(0, nullptr, 0, 0);
      device->SetIndices(nullptr);
    }
    // Must come before the base TearDown: the children hold the device, whose own Release could
    // not end it earlier.
    for (IUnknown* object : objects) object->Release();
    DeviceTest::TearDown();
  }

  template <typename Object>
  Object* Keep(Object* object) {
    // Takes over the caller's one reference and returns the same pointer, so a call can wrap it in
    // place. Pass only objects whose creation succeeded, because TearDown calls Release on each
    // entry.
    objects.push_back(object);
    return object;
  }

  // Binds declaration, both shaders, the vertices and 32-bit indices.
  void BindScene(const std::vector<Vertex>& vertices, const std::vector<uint32_t>& indices,
                 const DWORD* pixelShader = kColourPixelShader) {
    // The ASSERT macros return from this function only, which is why it has to be void. A test
    // that calls it carries on after a failure here.
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(kElements, &declaration), D3D_OK);
    ASSERT_EQ(device->SetVertexDeclaration(Keep(declaration)), D3D_OK);
    IDirect3DVertexShader9* vs = nullptr;
    ASSERT_EQ(device->CreateVertexShader(kPassThroughVertexShader, &vs), D3D_OK);
    ASSERT_EQ(device->SetVertexShader(Keep(vs)), D3D_OK);
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(device->CreatePixelShader(pixelShader, &ps), D3D_OK);
    ASSERT_EQ(device->SetPixelShader(Keep(ps)), D3D_OK);

    IDirect3DVertexBuffer9* vb = nullptr;
    const UINT vertexBytes = UINT(vertices.size() * sizeof(Vertex));
    ASSERT_EQ(device->CreateVertexBuffer(vertexBytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
    void* data = nullptr;
    // An offset and size of zero lock the whole buffer.
    ASSERT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
    std::memcpy(data, vertices.data(), vertexBytes);
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    // The stride must equal the size of the structure that kElements describes, or every vertex
    // after the first would be read from the wrong place.
    ASSERT_EQ(device->SetStreamSource(0, Keep(vb), 0, sizeof(Vertex)), D3D_OK);

    IDirect3DIndexBuffer9* ib = nullptr;
    // Four bytes per index, to match D3DFMT_INDEX32 below.
    const UINT indexBytes = UINT(indices.size() * 4);
    ASSERT_EQ(device->CreateIndexBuffer(indexBytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX32, D3DPOOL_DEFAULT, &ib, nullptr),
              D3D_OK);
    ASSERT_EQ(ib->Lock(0, 0, &data, 0), D3D_OK);
    std::memcpy(data, indices.data(), indexBytes);
    ASSERT_EQ(ib->Unlock(), D3D_OK);
    ASSERT_EQ(device->SetIndices(Keep(ib)), D3D_OK);
  }

  // Uses EXPECT, because ASSERT cannot be used in a function that returns a value. After a failed
  // read the caller gets the picture as it stands.
  platform::d3d9::Picture Back() {
    platform::d3d9::Picture picture;
    EXPECT_TRUE(platform::d3d9::ReadBackBuffer(device, picture));
    return picture;
  }

  // Saves the picture beside the test binary when a test fails, to look at.
  void SaveOnFailure(const platform::d3d9::Picture& picture, const std::string& name) {
    // Looks at failures recorded so far in the running test, so it has to be called after the
    // pixel checks.
    if (!HasFailure()) return;
    std::filesystem::create_directories(D3D9_TEST_OUTPUT);
    platform::d3d9::WritePicturePng(std::string(D3D9_TEST_OUTPUT) + "/" + name + ".png", picture);
  }

  // One application reference per entry. A test that gives these back itself must also empty the
  // list, or TearDown would release them again.
  std::vector<IUnknown*> objects;
};

// A quad over the whole target, clockwise on screen (front facing), in one colour.
std::vector<Vertex> WholeQuad(D3DCOLOR color, float z = 0.5f) {
  // Corners run bottom-left, top-left, top-right, bottom-right in clip space, where y points up.
  // The shader passes positions through, and a FLOAT3 gets a w of 1, so -1 and 1 are the target's
  // edges.
  return {{-1, -1, z, color}, {-1, 1, z, color}, {1, 1, z, color}, {1, -1, z, color}};
}
// Two triangles that share the diagonal from corner 0 to corner 2 and wind the same way, so
// culling treats both alike.
const std::vector<uint32_t> kQuadIndices = {0, 1, 2, 0, 2, 3};

TEST_F(DrawTest, ShaderCreationValidatesAndGivesTheBytecodeBack) {
  IDirect3DVertexShader9* vs = nullptr;
  ASSERT_EQ(device->CreateVertexShader(kPassThroughVertexShader, &vs), D3D_OK);
  UINT size = 0;
  // With a null buffer the call only reports the size needed.
  ASSERT_EQ(vs->GetFunction(nullptr, &size), D3D_OK);
  // The size counts every token, from version to end: 1 + 3 + 3 + 3 + 3 + 1 = 14 tokens, or 56
  // bytes.
  ASSERT_EQ(size, sizeof kPassThroughVertexShader);
  std::vector<DWORD> copy(size / 4);
  // One token short, 52 bytes instead of 56. It is a separate variable, so the refused call cannot
  // disturb the size used for the good one.
  UINT small = size - 4;
  EXPECT_EQ(vs->GetFunction(copy.data(), &small), D3DERR_INVALIDCALL);
  ASSERT_EQ(vs->GetFunction(copy.data(), &size), D3D_OK);
  EXPECT_EQ(std::memcmp(copy.data(), kPassThroughVertexShader, size), 0);
  // This shader never went through Keep, so the test releases it here, and the zero shows that
  // nothing else held it.
  EXPECT_EQ(vs->Release(), 0u);

  // A pixel shader is not a vertex shader, a mov without its source is malformed, and null is refused.
  IDirect3DPixelShader9* ps = nullptr;
  // vs still holds the old address at this point, so the null check that follows proves that a
  // failed creation clears its output.
  EXPECT_EQ(device->CreateVertexShader(kColourPixelShader, &vs), D3DERR_INVALIDCALL);
  EXPECT_EQ(vs, nullptr);
  EXPECT_EQ(device->CreatePixelShader(kPassThroughVertexShader, &ps), D3DERR_INVALIDCALL);
  // The mov token announces one parameter, 0x01000001, where a proper one announces two,
  // 0x02000001. The end token then follows straight after the destination.
  const DWORD malformed[] = {0xFFFF0200, 0x01000001, 0x800F0800, 0x0000FFFF};
  EXPECT_EQ(device->CreatePixelShader(malformed, &ps), D3DERR_INVALIDCALL);
  EXPECT_EQ(ps, nullptr);
  EXPECT_EQ(device->CreatePixelShader(nullptr, &ps), D3DERR_INVALIDCALL);
  // The plan counts calls from the journal's reset, so the number of earlier calls is read instead
  // of written out. Creations added above then cannot shift the target.
  const int earlier = int(platform::journal::LinesOf("IDirect3DDevice9::CreatePixelShader").size());
  platform::journal::FailCall("IDirect3DDevice9::CreatePixelShader", earlier + 1);
  // The planned fault answers with a memory error, which tells it apart from the validation
  // refusals above, all D3DERR_INVALIDCALL.
  EXPECT_EQ(device->CreatePixelShader(kColourPixelShader, &ps), E_OUTOFMEMORY);
  // None of the refused creations left a child holding the device.
  EXPECT_EQ(CountOf(device), 1u);
}

TEST_F(DrawTest, DrawsCheckWhatIsBound) {
  // Two triangles from index 0 over four vertices, which uses all six indices of kQuadIndices.
  // With everything bound it is valid, so each refusal below comes from the one thing that was
  // changed.
  const auto tryDraw = [&] { return device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2); };
  // The scene is opened before the first attempt, so that attempt can fail only for its missing
  // bindings.
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  EXPECT_EQ(tryDraw(), D3DERR_INVALIDCALL);  // nothing bound
  BindScene(WholeQuad(0xFFFF0000), kQuadIndices);
  EXPECT_EQ(tryDraw(), D3D_OK);

  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_POINTLIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL);
  // Two lines need four indices and six are there, so the refusal is about the primitive type and
  // not the range.
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_LINELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL);
  // A strip of two triangles takes 2 + 2 = 4 indices, and from index 3 that ends at 7.
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLESTRIP, 0, 0, 4, 3, 2), D3DERR_INVALIDCALL);  // 7 of 6
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 1, 2), D3DERR_INVALIDCALL);  // 7 indices of 6
  // Three indices for each of 0x7FFFFFFF triangles make 6442450941, more than 32 bits hold. The
  // range check must refuse this count as well.
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 0x7FFFFFFF), D3DERR_INVALIDCALL);
  // Zero primitives is an empty draw and not an error.
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 0), D3D_OK);

  IDirect3DPixelShader9* pixel = nullptr;
  // Get adds a reference, which the Release further down gives back. Meanwhile the pointer serves
  // to bind the same shader again.
  ASSERT_EQ(device->GetPixelShader(&pixel), D3D_OK);
  ASSERT_EQ(device->SetPixelShader(nullptr), D3D_OK);
  EXPECT_EQ(tryDraw(), D3DERR_INVALIDCALL);
  // Bound again so that the next refusal is caused by the vertex shader alone.
  ASSERT_EQ(device->SetPixelShader(pixel), D3D_OK);
  pixel->Release();

  IDirect3DVertexShader9* vs3 = nullptr;
  // Creating the shader succeeds; the mismatch of shader models only shows when a draw pairs it
  // with the 2.0 pixel shader.
  ASSERT_EQ(device->CreateVertexShader(kEmptyVertexShader3, &vs3), D3D_OK);
  ASSERT_EQ(device->SetVertexShader(Keep(vs3)), D3D_OK);
  EXPECT_EQ(tryDraw(), D3DERR_INVALIDCALL);  // vs_3_0 with ps_2_0
  ASSERT_EQ(device->SetVertexShader(nullptr), D3D_OK);
  EXPECT_EQ(tryDraw(), D3DERR_INVALIDCALL);

  IDirect3DVertexDeclaration9* declaration = nullptr;
  ASSERT_EQ(device->GetVertexDeclaration(&declaration), D3D_OK);
  ASSERT_EQ(device->SetVertexDeclaration(nullptr), D3D_OK);
  EXPECT_EQ(tryDraw(), D3DERR_INVALIDCALL);
  declaration->Release();
  ASSERT_EQ(device->EndScene(), D3D_OK);
  EXPECT_EQ(tryDraw(), D3DERR_INVALIDCALL);  // outside the scene

  const auto lines = platform::journal::LinesOf("IDirect3DDevice9::DrawIndexedPrimitive");
  // Guards the access to lines[0] below.
  ASSERT_FALSE(lines.empty());
  // The first line belongs to the very first attempt, made with nothing bound, so refused draws
  // are journalled too. The 4 in front is D3DPT_TRIANGLELIST, and the other numbers follow in call
  // order.
  EXPECT_EQ(lines[0], "IDirect3DDevice9::DrawIndexedPrimitive 4, 0, 0, 4, 0, 2");
}

TEST_F(DrawTest, QuadFillsTheTargetWithItsColour) {
  BindScene(WholeQuad(D3DCOLOR_XRGB(255, 0, 0)), kQuadIndices);
  // Depth is cleared to 1, the far end, so the quad at 0.5 passes the default less-or-equal test.
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
  ASSERT_EQ(device->EndScene(), D3D_OK);
  const platform::d3d9::Picture back = Back();
  // All 64 pixels are checked, which would reveal a gap along the shared diagonal or at the edges
  // of the target.
  for (uint32_t pixel : back.pixels) EXPECT_EQ(pixel & 0xFFFFFF, 0xFF0000u);
  SaveOnFailure(back, "quad");
}

TEST_F(DrawTest, RenderTargetDataReachesASystemMemorySurface) {
  BindScene(WholeQuad(D3DCOLOR_XRGB(0, 128, 255)), kQuadIndices);
  // Right and bottom are exclusive, so this covers just the pixels (0, 0) and (1, 0).
  const D3DRECT corner = {0, 0, 2, 1};
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
  // Comes after the draw on purpose: the copy must show both commands in the order they were
  // given.
  ASSERT_EQ(device->Clear(1, &corner, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->EndScene(), D3D_OK);

  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  // GetBackBuffer hands out a reference, and the surface is released with the other kept objects.
  Keep(back);
  D3DSURFACE_DESC description{};
  ASSERT_EQ(back->GetDesc(&description), D3D_OK);
  EXPECT_EQ(description.Width, 8u);
  EXPECT_EQ(description.Format, D3DFMT_X8R8G8B8);
  D3DLOCKED_RECT locked{};
  // The present parameters do not ask for a lockable back buffer, so reading it has to go through
  // a copy in system memory.
  EXPECT_EQ(back->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3DERR_INVALIDCALL);  // not lockable

  IDirect3DSurface9* copy = nullptr;
  // Plain offscreen surfaces cannot live in the managed pool.
  EXPECT_EQ(device->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &copy, nullptr),
            D3DERR_INVALIDCALL);
  IDirect3DSurface9* small = nullptr;
  // Only the width differs, 4 against 8. Format and pool are right, so the size alone explains the
  // refusal below.
  ASSERT_EQ(device->CreateOffscreenPlainSurface(4, 8, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &small, nullptr), D3D_OK);
  Keep(small);
  EXPECT_EQ(device->GetRenderTargetData(back, small), D3DERR_INVALIDCALL);  // sizes differ
  ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
  Keep(copy);
  EXPECT_EQ(device->GetRenderTargetData(copy, back), D3DERR_INVALIDCALL);  // the wrong way round
  ASSERT_EQ(device->GetRenderTargetData(back, copy), D3D_OK);
  ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  for (int y = 0; y < 8; ++y) {
    // Rows are Pitch bytes apart, which may be more than the 32 bytes of eight pixels, so the step
    // is made on a byte pointer before the cast.
    const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch);
    for (int x = 0; x < 8; ++x) {
      // The cleared corner shows 0x102030, and all other pixels the quad's colour, where 0, 128,
      // 255 is 0x0080FF.
      EXPECT_EQ(row[x] & 0xFFFFFF, y == 0 && x < 2 ? 0x102030u : 0x0080FFu) << x << "," << y;
    }
  }
  EXPECT_EQ(copy->UnlockRect(), D3D_OK);
  // The lock was already ended by the line above, so there is nothing left to unlock.
  EXPECT_EQ(copy->UnlockRect(), D3DERR_INVALIDCALL);
}

TEST_F(DrawTest, BackFacesAreCulledAndDepthKeepsTheNearerSurface) {
  // The same quad wound counter-clockwise is a back face and draws nothing.
  std::vector<Vertex> vertices = WholeQuad(D3DCOLOR_XRGB(0, 255, 0), 0.25f);
  // Vertices 0 to 3 are the near quad at depth 0.25, and 4 to 7 the far one at 0.75, all in one
  // buffer.
  const std::vector<Vertex> far = WholeQuad(D3DCOLOR_XRGB(0, 0, 255), 0.75f);
  vertices.insert(vertices.end(), far.begin(), far.end());
  const std::vector<uint32_t> indices = {0, 2, 1, 0, 3, 2,   // near quad, counter-clockwise
                                         0, 1, 2, 0, 2, 3,   // near quad, clockwise
                                         4, 5, 6, 4, 6, 7};  // far quad, drawn after it
  BindScene(vertices, indices);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  // Draws only the first six indices, the near quad with its winding reversed.
  ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 8, 0, 2), D3D_OK);
  // Read while the scene is still open, so the two draws can be judged separately.
  platform::d3d9::Picture back = Back();
  for (uint32_t pixel : back.pixels) EXPECT_EQ(pixel & 0xFFFFFF, 0u) << "a back face was drawn";
  // Starts at index 6 and takes 4 * 3 = 12 indices: the near quad, front facing, then the far
  // quad. The far one comes last, so it would cover the near one if its 0.75 were not rejected
  // against the stored 0.25.
  ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 8, 6, 4), D3D_OK);
  ASSERT_EQ(device->EndScene(), D3D_OK);
  back = Back();
  for (uint32_t pixel : back.pixels) EXPECT_EQ(pixel & 0xFFFFFF, 0x00FF00u) << "the far quad overdrew";
  SaveOnFailure(back, "depth");
}

TEST_F(DrawTest, IndicesPastTheVertexBufferDrawNothingOfTheirTriangle) {
  // The first triangle is whole; the second names vertex 1000 of a 4-vertex buffer.
  BindScene(WholeQuad(D3DCOLOR_XRGB(255, 255, 0)), {0, 1, 2, 0, 2, 1000});
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  // The draw itself succeeds, because its six positions lie inside the index buffer. A bad index
  // value costs only the triangle that uses it.
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
  // A base vertex index that moves every index out of the buffer.
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1 << 20, 0, 4, 0, 2), D3D_OK);
  // A negative base turns index 0 into -1048576, so the range check has to catch sums below zero
  // as well as those past the end.
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, -(1 << 20), 0, 4, 0, 2), D3D_OK);
  ASSERT_EQ(device->EndScene(), D3D_OK);
  const platform::d3d9::Picture back = Back();
  // The upper-left triangle (x < y in screen terms) is yellow; the bottom-right corner stays black.
  EXPECT_EQ(back.pixels[0 * 8 + 0] & 0xFFFFFF, 0xFFFF00u);
  // This corner belongs to the second triangle, 0, 2, 1000. Two of its vertices are valid, but the
  // missing third drops all of it.
  EXPECT_EQ(back.pixels[7 * 8 + 7] & 0xFFFFFF, 0u);
  SaveOnFailure(back, "bad-indices");
}

TEST_F(DrawTest, PixelShaderConstantsReachTheShader) {
  // The vertices are white, so a shader that read their colour instead of the constant would be
  // noticed.
  BindScene(WholeQuad(0xFFFFFFFF), kQuadIndices, kConstantPixelShader);
  const float colour[4] = {0.0f, 0.5f, 1.0f, 1.0f};
  ASSERT_EQ(device->SetPixelShaderConstantF(0, colour, 1), D3D_OK);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
  ASSERT_EQ(device->EndScene(), D3D_OK);
  const platform::d3d9::Picture back = Back();
  for (uint32_t pixel : back.pixels) {
    EXPECT_EQ((pixel >> 16) & 0xFF, 0u);
    // 0.5 * 255 is 127.5, and rounding may go to 127 or 128, hence the tolerance of 1. The 0 and 1
    // of the other channels are exact.
    EXPECT_NEAR(int((pixel >> 8) & 0xFF), 128, 1);
    EXPECT_EQ(pixel & 0xFF, 0xFFu);
  }
  SaveOnFailure(back, "constant");
}

TEST_F(DrawTest, BuffersReleasedWhileBoundStillDraw) {
  BindScene(WholeQuad(D3DCOLOR_XRGB(0, 255, 255)), kQuadIndices);
  // Give back every application reference: the bindings alone keep the objects.
  for (IUnknown* object : objects) EXPECT_EQ(object->Release(), 0u);
  // The references are already given back, so TearDown must not find these objects in the list.
  objects.clear();
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  // The draw has to read the vertex and index data of objects whose application count is zero.
  ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
  ASSERT_EQ(device->EndScene(), D3D_OK);
  const platform::d3d9::Picture back = Back();
  for (uint32_t pixel : back.pixels) EXPECT_EQ(pixel & 0xFFFFFF, 0x00FFFFu);
  // The objects are still bound here, yet the device's count is 1. Were a binding to count on the
  // device, the two would keep each other alive.
  EXPECT_EQ(CountOf(device), 1u);
}

TEST_F(DrawTest, StripsAndFansDrawAsTheirTriangles) {
  // The quad's corners: 0 bottom-left, 1 top-left, 2 top-right, 3 bottom-right.
  const std::vector<Vertex> quad = WholeQuad(D3DCOLOR_XRGB(0, 128, 255));
  // Index buffer: a strip 1, 2, 0, 3 then a fan 0, 1, 2, 3.
  BindScene(quad, {1, 2, 0, 3, 0, 1, 2, 3});
  const struct {
    const char* what;
    D3DPRIMITIVETYPE type;
    // The strip reads indices 0 to 3 and the fan 4 to 7; either shape makes two triangles from
    // four indices.
    UINT startIndex;
  } rows[] = {{"indexed strip", D3DPT_TRIANGLESTRIP, 0}, {"indexed fan", D3DPT_TRIANGLEFAN, 4}};
  // Each pass clears colour and depth, so the fan cannot pass on pixels left by the strip.
  for (const auto& row : rows) {
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    // The strip 1, 2, 0, 3 gives the triangle 1, 2, 0, clockwise, and then 2, 0, 3, which as
    // written is counter-clockwise. Every second strip triangle has its winding reversed, or
    // culling would leave half of the target black. The fan gives 0, 1, 2 and 0, 2, 3.
    ASSERT_EQ(device->DrawIndexedPrimitive(row.type, 0, 0, 4, row.startIndex, 2), D3D_OK) << row.what;
    ASSERT_EQ(device->EndScene(), D3D_OK);
    const platform::d3d9::Picture back = Back();
    for (uint32_t pixel : back.pixels) EXPECT_EQ(pixel & 0xFFFFFF, 0x0080FFu) << row.what;
  }
  // The strip's vertices in order, without indices.
  IDirect3DVertexBuffer9* strip = nullptr;
  // The same order as the indexed strip, now stored directly in the vertex buffer.
  const Vertex ordered[4] = {quad[1], quad[2], quad[0], quad[3]};
  ASSERT_EQ(device->CreateVertexBuffer(sizeof ordered, 0, 0, D3DPOOL_DEFAULT, &strip, nullptr), D3D_OK);
  void* data = nullptr;
  ASSERT_EQ(strip->Lock(0, 0, &data, 0), D3D_OK);
  std::memcpy(data, ordered, sizeof ordered);
  ASSERT_EQ(strip->Unlock(), D3D_OK);
  // Replaces only the vertex stream; the shaders and declaration from BindScene stay in place. The
  // index buffer stays bound too, but DrawPrimitive does not read it.
  ASSERT_EQ(device->SetStreamSource(0, Keep(strip), 0, sizeof(Vertex)), D3D_OK);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3D_OK);
  ASSERT_EQ(device->EndScene(), D3D_OK);
  const platform::d3d9::Picture back = Back();
  for (uint32_t pixel : back.pixels) EXPECT_EQ(pixel & 0xFFFFFF, 0x0080FFu) << "strip without indices";
}

// The same draws on devices with the scalar reference renderer and with the fast one on 1 and 4
// threads give the same picture, pixel for pixel.
TEST(RendererChoiceTest, ReferenceAndFastPathsAgreeThroughTheDevice) {
  // The scene is built once, outside the loop, so every renderer receives identical bytes.
  std::vector<Vertex> vertices;
  std::vector<uint32_t> indices;
  // A fixed seed repeats the same scene in every run, so a difference between renderers can be
  // reproduced.
  std::mt19937 random(77);
  // Positions may go beyond the target's edge at 1, up to 1.2, so that triangles can also cross
  // the border.
  std::uniform_real_distribution<float> position(-1.2f, 1.2f), depth(0.0f, 1.0f);
  for (uint32_t t = 0; t < 40; ++t) {
    const D3DCOLOR color = 0xFF000000 | (random() & 0xFFFFFF);
    for (int corner = 0; corner < 3; ++corner) {
      // The values inside braces are evaluated from left to right, which keeps the order of the
      // random draws fixed.
      vertices.push_back({position(random), position(random), depth(random), color});
      // Each triangle has its own three vertices: triangle 5 uses 15, 16 and 17.
      indices.push_back(t * 3 + uint32_t(corner));
    }
  }
  const struct {
    const char* what;
    platform::raster::RendererOptions options;
  } choices[] = {{"reference", {1, true}}, {"fast, 1 thread", {1, false}}, {"fast, 4 threads", {4, false}}};
  std::vector<platform::d3d9::Picture> pictures;
  for (const auto& choice : choices) {
    platform::journal::Reset();
    // Set before the interface and the device are created, so that everything in this pass happens
    // under the chosen renderer.
    platform::d3d9::SetRendererOptions(choice.options);
    IDirect3D9* direct3D = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS p = WindowedParameters(64, 48);
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(direct3D->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device),
              D3D_OK);
    // The random triangles wind either way; with the default culling those facing away would be
    // dropped and less would be compared.
    ASSERT_EQ(device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    IDirect3DVertexDeclaration9* declaration = nullptr;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(device->CreateVertexDeclaration(kElements, &declaration), D3D_OK);
    ASSERT_EQ(device->CreateVertexShader(kPassThroughVertexShader, &vs), D3D_OK);
    ASSERT_EQ(device->CreatePixelShader(kColourPixelShader, &ps), D3D_OK);
    ASSERT_EQ(device->CreateVertexBuffer(UINT(vertices.size() * sizeof(Vertex)), 0, 0, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
    ASSERT_EQ(device->CreateIndexBuffer(UINT(indices.size() * 4), 0, D3DFMT_INDEX32, D3DPOOL_DEFAULT, &ib, nullptr), D3D_OK);
    void* data = nullptr;
    ASSERT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
    std::memcpy(data, vertices.data(), vertices.size() * sizeof(Vertex));
    vb->Unlock();
    ASSERT_EQ(ib->Lock(0, 0, &data, 0), D3D_OK);
    std::memcpy(data, indices.data(), indices.size() * 4);
    ib->Unlock();
    device->SetVertexDeclaration(declaration);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    device->SetStreamSource(0, vb, 0, sizeof(Vertex));
    device->SetIndices(ib);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    // 40 triangles use all 120 indices and all 120 vertices.
    ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, UINT(vertices.size()), 0, 40), D3D_OK);
    device->EndScene();
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    platform::d3d9::Picture frame;
    // Reads the frame that was presented. With D3DSWAPEFFECT_DISCARD the back buffer's content
    // cannot be relied on after Present.
    ASSERT_TRUE(platform::d3d9::ReadPresentedFrame(device, frame));
    pictures.push_back(frame);
    device->SetVertexDeclaration(nullptr);
    // The application's references go before the device's, so that the Release below can reach
    // zero. The shaders and buffers are still bound then, but bindings do not count on the device.
    for (IUnknown* object : std::initializer_list<IUnknown*>{declaration, vs, ps, vb, ib}) object->Release();
    EXPECT_EQ(device->Release(), 0u);
    direct3D->Release();
  }
  // The options are not part of a device and outlast it, so the defaults are put back for the
  // tests that follow.
  platform::d3d9::SetRendererOptions({});
  platform::journal::Stop();
  // Counts pixels that are not black. Three empty pictures would agree as well, so the comparison
  // means something only if the scene is visible: more than 3072 / 4 = 768 pixels must be lit.
  size_t lit = 0;
  for (uint32_t pixel : pictures[0].pixels) lit += (pixel & 0xFFFFFF) != 0;
  EXPECT_GT(lit, pictures[0].pixels.size() / 4);  // the scene covers a good part of the target
  // Picture 0 comes from the reference renderer, and the others are measured against it.
  for (size_t i = 1; i < pictures.size(); ++i) {
    EXPECT_EQ(pictures[i].pixels, pictures[0].pixels) << choices[i].what;
    // Saves both sides of a mismatch, so that the two files can be compared by eye.
    if (pictures[i].pixels != pictures[0].pixels) {
      std::filesystem::create_directories(D3D9_TEST_OUTPUT);
      platform::d3d9::WritePicturePng(std::string(D3D9_TEST_OUTPUT) + "/choice-reference.png", pictures[0]);
      platform::d3d9::WritePicturePng(std::string(D3D9_TEST_OUTPUT) + "/choice-" + std::to_string(i) + ".png", pictures[i]);
    }
  }
}

TEST_F(DrawTest, DrawPrimitiveDrawsConsecutiveVertices) {
  const std::vector<Vertex> quad = WholeQuad(D3DCOLOR_XRGB(255, 0, 255));
  // Six vertices spell out both triangles. If the draw used the bound indices 0, 1, 2, 0, 2, 3,
  // its second triangle would take slots 0, 2 and 3, where slot 3 holds quad[0] again. That
  // triangle has no area, and half of the target would stay black.
  BindScene({quad[0], quad[1], quad[2], quad[0], quad[2], quad[3]}, kQuadIndices);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
  ASSERT_EQ(device->EndScene(), D3D_OK);
  const platform::d3d9::Picture back = Back();
  for (uint32_t pixel : back.pixels) EXPECT_EQ(pixel & 0xFFFFFF, 0xFF00FFu);
}

// vs_2_0: dcl_position v0; dcl_texcoord v1; mov oPos, v0; mov oT0, v1
const DWORD kTexturedVertexShader[] = {
    0xFFFE0200,
    0x0200001F, 0x80000000, 0x900F0000,  // dcl_position v0
    0x0200001F, 0x80000005, 0x900F0001,  // dcl_texcoord v1
    0x02000001, 0xC00F0000, 0x90E40000,  // mov oPos, v0
    0x02000001, 0xE00F0000, 0x90E40001,  // mov oT0, v1
    0x0000FFFF,
};

// ps_2_0: dcl t0.xy; dcl_2d s0; texld r0, t0, s0; mov oC0, r0
const DWORD kTexturedPixelShader[] = {
    0xFFFF0200,
    0x0200001F, 0x80000000, 0xB0030000,              // dcl t0.xy
    0x0200001F, 0x90000000, 0xA00F0800,              // dcl_2d s0
    0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800,  // texld r0, t0, s0
    0x02000001, 0x800F0800, 0x80E40000,              // mov oC0, r0
    0x0000FFFF,
};

// 20 bytes per vertex, with the texture coordinates at offset 12, as the declaration in the test
// below states.
struct TexturedVertex {
  float x, y, z;
  float u, v;
};

TEST_F(DrawTest, TexturedQuadPointSamplesTheBoundTexture) {
  // The scene is bound by hand here, because BindScene is fixed to the coloured layout, its vertex
  // shader and 32-bit indices.
  const D3DVERTEXELEMENT9 elements[] = {
      {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
      {0, 12, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
      D3DDECL_END(),
  };
  IDirect3DVertexDeclaration9* declaration = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(elements, &declaration), D3D_OK);
  ASSERT_EQ(device->SetVertexDeclaration(Keep(declaration)), D3D_OK);
  IDirect3DVertexShader9* vs = nullptr;
  ASSERT_EQ(device->CreateVertexShader(kTexturedVertexShader, &vs), D3D_OK);
  ASSERT_EQ(device->SetVertexShader(Keep(vs)), D3D_OK);
  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(device->CreatePixelShader(kTexturedPixelShader, &ps), D3D_OK);
  ASSERT_EQ(device->SetPixelShader(Keep(ps)), D3D_OK);

  // u grows to the right and v downwards, as texture rows do.
  const TexturedVertex quad[4] = {{-1, -1, 0.5f, 0, 1}, {-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {1, -1, 0.5f, 1, 1}};
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(sizeof quad, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr), D3D_OK);
  void* data = nullptr;
  ASSERT_EQ(vb->Lock(0, 0, &data, 0), D3D_OK);
  std::memcpy(data, quad, sizeof quad);
  ASSERT_EQ(vb->Unlock(), D3D_OK);
  ASSERT_EQ(device->SetStreamSource(0, Keep(vb), 0, sizeof(TexturedVertex)), D3D_OK);
  // 16-bit indices this time.
  const uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
  IDirect3DIndexBuffer9* ib = nullptr;
  // Six indices of two bytes make 12 bytes; the format tells the draw how to step through them.
  ASSERT_EQ(device->CreateIndexBuffer(sizeof indices, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib, nullptr),
            D3D_OK);
  ASSERT_EQ(ib->Lock(0, 0, &data, 0), D3D_OK);
  std::memcpy(data, indices, sizeof indices);
  ASSERT_EQ(ib->Unlock(), D3D_OK);
  ASSERT_EQ(device->SetIndices(Keep(ib)), D3D_OK);

  IDirect3DTexture9* texture = nullptr;
  // A single level, so no smaller mipmap can take part in the sampling.
  ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
  // Row by row from the top: red and green, then blue and white. Four different colours reveal a
  // flip or swap of either axis.
  const uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  // Copies one row of two texels, 8 bytes, at a time, because the rows of the locked texture are
  // Pitch bytes apart.
  for (int y = 0; y < 2; ++y) std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch, &texels[y * 2], 8);
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);

  auto drawFrame = [&] {
    // Grey, so that the black of an unbound sampler differs from a target on which nothing was
    // drawn.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF808080, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
  };
  // No texture bound: the sampler reads (0, 0, 0, 1).
  drawFrame();
  platform::d3d9::Picture back = Back();
  for (uint32_t pixel : back.pixels) EXPECT_EQ(pixel & 0xFFFFFF, 0u);

  // Bound only now, after the frame without a texture has been checked.
  ASSERT_EQ(device->SetTexture(0, Keep(texture)), D3D_OK);
  drawFrame();
  back = Back();
  // Texel centres, away from the quadrant borders where rounding may pick either neighbour.
  EXPECT_EQ(back.pixels[1 * 8 + 1] & 0xFFFFFF, 0xFF0000u);
  // Pixel (6, 1) has a u between 0.75 and 0.88, texel column 1, and a v well below 0.5, texel row
  // 0: the green texel. The two pixels that follow check the lower row in the same way.
  EXPECT_EQ(back.pixels[1 * 8 + 6] & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(back.pixels[6 * 8 + 1] & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(back.pixels[6 * 8 + 6] & 0xFFFFFF, 0xFFFFFFu);
  SaveOnFailure(back, "textured");

  // Changing a texel after a draw is seen by the next draw only (the lock waits for queued draws).
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
  // Changes the top-left texel alone, from red to cyan, and the pixel read below lies in its
  // quadrant.
  static_cast<uint32_t*>(locked.pBits)[0] = 0xFF00FFFF;
  ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
  drawFrame();
  back = Back();
  EXPECT_EQ(back.pixels[1 * 8 + 1] & 0xFFFFFF, 0x00FFFFu);
}

// A program that exits right after its first frame, while that frame's kernels are still being made on the
// compiler's thread (the module loading, most likely): the exit keeps its status and what the run wrote, a
// buffered file and the capture of the device still alive, is all there.
TEST_F(DrawTest, AnExitWhileKernelsAreMadeKeepsItsStatusAndWhatTheRunWrote) {
  // In this style the child starts the test program anew instead of continuing from a copy of this
  // process, so it runs the fixture's SetUp and this body from the top.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Fixed names: the death test's child process runs this body again and must pick the same files.
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  const std::string capture = (folder / "d3d9-exit-while-compiling.png").string();
  const std::string note = (folder / "d3d9-exit-while-compiling.txt").string();
  // Removes what an earlier run may have left, so that files found later were written by this one.
  std::filesystem::remove(capture);
  std::filesystem::remove(note);
  // Kept so that the capture path can be taken back once the child has ended.
  const platform::settings::Settings before = platform::settings::Get();
  platform::settings::Settings capturing = before;
  capturing.capture = capture;
  // Has to come before the death test, because the child reaches its own exit only by running
  // these same lines.
  platform::settings::Replace(capturing);
  // The block runs in the child only, so its kernel timing, bindings and draw do not touch this
  // process. std::exit flushes open streams and runs static destructors but neither unwinds the
  // stack nor reaches TearDown, which leaves the device unreleased at that moment. Status 3 cannot
  // be confused with normal success.
  EXPECT_EXIT(
      {
        platform::shader::SetKernelTiming(platform::shader::KernelTiming::kBackground);
        BindScene(WholeQuad(0xFF30C060), kQuadIndices);
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device->BeginScene();
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
        device->EndScene();
        device->Present(nullptr, nullptr, nullptr, nullptr);
        FILE* file = std::fopen(note.c_str(), "w");
        std::fputs("written", file);  // left in the stream's buffer
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  // Put back before the checks, since a failed ASSERT below would leave the test early.
  platform::settings::Replace(before);
  std::ifstream written(note);
  std::string text;
  written >> text;
  // The child never closed the file, so the text is there only if the exit flushed the stream.
  EXPECT_EQ(text, "written");
  int width = 0, height = 0, channels = 0;
  // The final 3 asks for red, green and blue whatever channels the file holds, which fixes the
  // step of three bytes per pixel below.
  unsigned char* pixels = stbi_load(capture.c_str(), &width, &height, &channels, 3);
  // Loading gives null when the file is absent or unreadable, and the loop below needs the pixels.
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(width, 8);
  EXPECT_EQ(height, 8);
  // Each pixel is packed back into one number, 0x30 in the top byte, then 0xC0 and 0x60, to
  // compare with the colour the child drew.
  for (int i = 0; i < width * height; ++i)
    EXPECT_EQ(pixels[i * 3] << 16 | pixels[i * 3 + 1] << 8 | pixels[i * 3 + 2], 0x30C060) << i;
  stbi_image_free(pixels);
  std::filesystem::remove(capture);
  std::filesystem::remove(note);
}

}  // namespace
