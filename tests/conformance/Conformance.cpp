// Direct3D 9 conformance cases: a grid of small renderings read back from the back buffer, and probes of
// ID3DXConstantTable, written as an ordinary Windows program so that the same source runs on the real
// platform (or Wine) and on ours. Every case writes one line to conformance-results.txt:
//   NAME KIND TOLERANCE COUNT VALUE...
// KIND p: COUNT pixels as 0xRRGGBB (the X byte of the back buffer is not compared); n: COUNT numbers;
// u: COUNT 32-bit words, compared exactly. TOLERANCE is the largest difference two platforms may show:
// a number, or lod:N where a larger difference comes from the level of detail being approximated.
// A case that cannot run writes KIND "error" and the failing call's result.
#include <windows.h>
#include <d3d9.h>
#include <d3dx9.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "conformance_shaders.h"

namespace {

// The back buffer is 512 x 256 pixels and holds 512 cells, one for each rendering case.
constexpr int kCell = 16;
constexpr int kColumns = 32;
constexpr int kRows = 16;
constexpr int kWidth = kCell * kColumns;
constexpr int kHeight = kCell * kRows;
// Wherever a case draws nothing, its cell reads back as 203040, so missing pixels can be told from
// black ones.
constexpr D3DCOLOR kBackground = 0xFF203040;

// The layout sent to the vertex buffer, 28 bytes a vertex. The offsets in kElements and the stride
// in Draw depend on it, so a change here has to be made there too.
struct Vertex {
  float x, y, z, w;
  D3DCOLOR color;
  float u, v;
};

// The offsets follow Vertex: four floats take 16 bytes, the colour another 4, so the texture
// coordinates start at 20.
const D3DVERTEXELEMENT9 kElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    {0, 20, D3DDECLTYPE_FLOAT2, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END(),
};

// For calls that take a float's bits in a DWORD, such as the level-of-detail bias: 1.0f becomes
// 0x3F800000, whereas a cast would give 1.
DWORD FloatBits(float f) {
  DWORD bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// Always eight digits, so that the same result code is the same text on both platforms, which is
// how the comparison reads an error.
std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(value));
  return text;
}

// A case that has been drawn but not yet written: its pixels are still in the back buffer, and
// WriteRenderings turns the entry into a line.
struct RenderCase {
  std::string name;
  std::string tolerance;
  // Cells are counted along the rows: cell 33 is column 1 of row 1, with its corner at pixel (16,
  // 16).
  int cell;
  std::string error;  // set when a call failed
};

// Draws the cases into the grid and writes the result lines. Start comes first, since drawing
// needs its declaration and shader names; the Render calls follow inside a scene that the caller
// has begun; WriteRenderings ends that scene; Finish must run while the device still exists.
// Shaders and textures are cached by name and kept until Finish.
class Conformance {
 public:
  // Takes no reference to the device and does not close the file; the caller keeps both alive for
  // longer than this object is used.
  Conformance(IDirect3DDevice9* device, FILE* out) : device_(device), out_(out) {}

  // The map holds pointers into the embedded shader array, not copies. False means that the
  // declaration could not be created, and then nothing can be drawn.
  bool Start() {
    if (FAILED(device_->CreateVertexDeclaration(kElements, &declaration_))) return false;
    for (const EmbeddedShader& shader : kEmbeddedShaders) embedded_[shader.name] = &shader;
    return true;
  }

  void Finish() {
    for (auto& entry : vertexShaders_) entry.second->Release();
    for (auto& entry : pixelShaders_) entry.second->Release();
    for (auto& entry : textures_) entry.second->Release();
    if (declaration_ != nullptr) declaration_->Release();
  }

  // --- Shaders: from the embedded bytes of our assembler, or through D3DXAssembleShader at run time ---

  bool viaD3DX = false;

  // Finds a shader's tokens by name. The pointer leads either to the embedded array or into
  // storage, so the caller keeps storage alive and unchanged until the shader is created. On null,
  // result holds a failure code.
  const DWORD* Tokens(const std::string& name, std::vector<DWORD>& storage, HRESULT& result) {
    auto found = embedded_.find(name);
    result = E_FAIL;
    if (found == embedded_.end()) return nullptr;
    const EmbeddedShader& shader = *found->second;
    // A shader with a constant table uses its embedded tokens on both routes; only the others are
    // assembled at run time.
    if (!viaD3DX || shader.constantTable) {
      result = D3D_OK;
      return shader.tokens;
    }
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    result = D3DXAssembleShader(shader.source, UINT(std::strlen(shader.source)), nullptr, nullptr, 0, &code, &errors);
    // The messages go into the results file behind a '#', which the comparison skips as a comment,
    // so they cannot upset a case.
    if (errors != nullptr) {
      std::fprintf(out_, "# D3DXAssembleShader %s: %s\n", name.c_str(), static_cast<const char*>(errors->GetBufferPointer()));
      errors->Release();
    }
    if (FAILED(result) || code == nullptr) {
      if (code != nullptr) code->Release();
      // A success code without a buffer is turned into a failure; otherwise the case would return
      // success without having drawn anything.
      if (SUCCEEDED(result)) result = E_FAIL;
      return nullptr;
    }
    // The tokens are copied because the buffer that holds them is released before the caller uses
    // them.
    storage.resize(code->GetBufferSize() / 4);
    std::memcpy(storage.data(), code->GetBufferPointer(), storage.size() * 4);
    code->Release();
    return storage.data();
  }

  // Creates the two shaders on first use and binds them. The suffix in the key keeps the two
  // routes apart: without it the second pass would find the first pass's shaders and never test
  // the run-time assembler's code.
  HRESULT UseShaders(const std::string& vertex, const std::string& pixel) {
    const std::string suffix = viaD3DX ? "@d3dx" : "";
    // These are references into the maps, so creating a shader through them fills the cache
    // directly. Later insertions into a std::map do not move them.
    IDirect3DVertexShader9*& vs = vertexShaders_[vertex + suffix];
    IDirect3DPixelShader9*& ps = pixelShaders_[pixel + suffix];
    std::vector<DWORD> storage;
    HRESULT result;
    if (vs == nullptr) {
      const DWORD* tokens = Tokens(vertex, storage, result);
      if (tokens == nullptr) return result;
      if (FAILED(result = device_->CreateVertexShader(tokens, &vs))) return result;
    }
    if (ps == nullptr) {
      const DWORD* tokens = Tokens(pixel, storage, result);
      if (tokens == nullptr) return result;
      if (FAILED(result = device_->CreatePixelShader(tokens, &ps))) return result;
    }
    device_->SetVertexShader(vs);
    device_->SetPixelShader(ps);
    return D3D_OK;
  }

  // --- Textures ------------------------------------------------------------------------------------

  IDirect3DTexture9* Texture(const std::string& name, UINT size, UINT levels,
                             const std::function<D3DCOLOR(UINT level, UINT x, UINT y)>& texel) {
    // The name alone is the key: size, levels and texel count only in the first call. Two
    // different textures therefore need two names, as "pattern" and "levels" have.
    IDirect3DTexture9*& texture = textures_[name];
    if (texture != nullptr) return texture;
    if (FAILED(device_->CreateTexture(size, size, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr))) {
      texture = nullptr;
      return nullptr;
    }
    for (UINT level = 0; level < levels; ++level) {
      D3DLOCKED_RECT locked;
      if (FAILED(texture->LockRect(level, &locked, nullptr, 0))) continue;
      // A side never goes below one texel. For size 16 the five levels are 16, 8, 4, 2 and 1
      // texels wide.
      const UINT side = size >> level ? size >> level : 1;
      for (UINT y = 0; y < side; ++y) {
        // Rows are reached through the pitch in bytes, since a locked row can be longer than its
        // texels.
        auto* row = reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch);
        for (UINT x = 0; x < side; ++x) row[x] = texel(level, x, y);
      }
      texture->UnlockRect(level);
    }
    return texture;
  }

  // --- Drawing into the grid -------------------------------------------------------------------------

  // A quad over cell pixels [x0, x1) x [y0, y1) (vertices at those coordinates: pixel centres are at
  // integers), clockwise on screen, with texture coordinates from (u0, v0) to (u1, v1).
  static void Quad(std::vector<Vertex>& out, float x0, float y0, float x1, float y1, float z, D3DCOLOR color,
                   float u0 = 0, float v0 = 0, float u1 = 1, float v1 = 1) {
    // The corners run from the top left clockwise. Vertices are appended to what the vector
    // already holds, so several quads can go into one draw call.
    const Vertex a = Point(x0, y0, z, color, u0, v0), b = Point(x1, y0, z, color, u1, v0);
    const Vertex c = Point(x1, y1, z, color, u1, v1), d = Point(x0, y1, z, color, u0, v1);
    // Two triangles that share the diagonal from a to c, both clockwise, so the default culling
    // keeps them.
    out.insert(out.end(), {a, b, c, a, c, d});
  }
  // Turns cell pixels into clip coordinates with y pointing up: x 0, 8 and 16 give -1, 0 and 1,
  // while y 0 gives 1 and y 16 gives -1. The viewport maps them back to the same pixels of the
  // cell.
  static Vertex Point(float x, float y, float z, D3DCOLOR color, float u = 0, float v = 0) {
    return {x / kCell * 2.0f - 1.0f, 1.0f - y / kCell * 2.0f, z, 1.0f, color, u, v};
  }

  // Uploads the vertices as a triangle list and draws them with the shaders and states now set.
  // Three vertices make a triangle, so a quad of six counts as two. The first failing create, lock
  // or draw is what the caller gets back.
  HRESULT Draw(const std::vector<Vertex>& vertices) {
    IDirect3DVertexBuffer9* buffer = nullptr;
    const UINT bytes = UINT(vertices.size() * sizeof(Vertex));
    HRESULT result = device_->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &buffer, nullptr);
    if (FAILED(result)) return result;
    void* data = nullptr;
    if (SUCCEEDED(result = buffer->Lock(0, 0, &data, 0))) {
      std::memcpy(data, vertices.data(), bytes);
      buffer->Unlock();
      device_->SetVertexDeclaration(declaration_);
      device_->SetStreamSource(0, buffer, 0, sizeof(Vertex));
      result = device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, UINT(vertices.size() / 3));
      // The stream is unbound so that the device does not go on using a buffer this function is
      // about to give up.
      device_->SetStreamSource(0, nullptr, 0, 0);
    }
    buffer->Release();
    return result;
  }

  // Sets back every render and sampler state that the cases change, so a case does not depend on
  // those before it. A case that changes a further state needs its default added here. Shader
  // constants are not reset; a case that needs them sets its own.
  void DefaultState() {
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    device_->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    // Culls counter-clockwise triangles, which leaves the clockwise ones that Quad makes.
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    device_->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    device_->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    device_->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    device_->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
    device_->SetRenderState(D3DRS_ALPHAREF, 0);
    device_->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    device_->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
    device_->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
    device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device_->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device_->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device_->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, 0);
    device_->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
    device_->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0);
    device_->SetTexture(0, nullptr);
  }

  // Runs one rendering case in the next cell: state reset, cell cleared, then the case's draws.
  void Render(const std::string& name, const std::string& tolerance, const std::function<HRESULT()>& draw) {
    // The cell number is taken even if the case fails later, so a failure does not move the cases
    // after it to other cells.
    RenderCase entry{name + (viaD3DX ? "@d3dx" : ""), tolerance, next_++, ""};
    // Past the last cell the case is still recorded, with an error, so it shows up in the results
    // instead of vanishing.
    if (entry.cell >= kColumns * kRows) {
      entry.error = "no cell left";
      cases_.push_back(entry);
      return;
    }
    const D3DVIEWPORT9 viewport = {DWORD(entry.cell % kColumns * kCell), DWORD(entry.cell / kColumns * kCell),
                                   DWORD(kCell), DWORD(kCell), 0.0f, 1.0f};
    // The viewport has to be set before the clear, which is limited to it; otherwise each case
    // would wipe the cells drawn before.
    device_->SetViewport(&viewport);
    DefaultState();
    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBackground, 1.0f, 0);
    const HRESULT result = draw();
    // The failure is only noted here. The line is written together with the others, so the file
    // keeps the order of the cases.
    if (FAILED(result)) entry.error = Hex(DWORD(result));
    cases_.push_back(entry);
  }

  // Reads the back buffer once and writes every rendering case's cell.
  void WriteRenderings() {
    // Ends the scene the caller began, so every Render call must come before this one.
    device_->EndScene();
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* copy = nullptr;
    std::vector<DWORD> pixels;
    HRESULT result = device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    if (SUCCEEDED(result))
      result = device_->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
    // GetRenderTargetData copies only into a system-memory surface of the same size and format,
    // which is why the copy repeats the back buffer's 512 x 256 and X8R8G8B8.
    if (SUCCEEDED(result)) result = device_->GetRenderTargetData(back, copy);
    D3DLOCKED_RECT locked;
    // The pixels are filled only if every step up to the lock worked. If they stay empty, each
    // case gets an error line with the code of the step that failed.
    if (SUCCEEDED(result) && SUCCEEDED(result = copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
      pixels.resize(size_t(kWidth) * kHeight);
      for (int y = 0; y < kHeight; ++y) {
        // Copied row by row, because the surface's pitch may be larger than the 2048 bytes of a
        // row.
        std::memcpy(&pixels[size_t(y) * kWidth], static_cast<BYTE*>(locked.pBits) + y * locked.Pitch, kWidth * 4);
      }
      copy->UnlockRect();
    }
    if (copy != nullptr) copy->Release();
    if (back != nullptr) back->Release();
    for (const RenderCase& entry : cases_) {
      if (!entry.error.empty() || pixels.empty()) {
        // A case's own error takes precedence over that of the read-back, since it tells more
        // about the case.
        std::fprintf(out_, "%s error 0 1 %s\n", entry.name.c_str(),
                     entry.error.empty() ? Hex(DWORD(result)).c_str() : entry.error.c_str());
        continue;
      }
      std::fprintf(out_, "%s p %s %d", entry.name.c_str(), entry.tolerance.c_str(), kCell * kCell);
      // % and / bind from left to right with *, so these are (cell % 32) * 16 and (cell / 32) *
      // 16.
      const int x0 = entry.cell % kColumns * kCell, y0 = entry.cell / kColumns * kCell;
      for (int y = 0; y < kCell; ++y)
        for (int x = 0; x < kCell; ++x) std::fprintf(out_, " %06lx", static_cast<unsigned long>(pixels[size_t(y0 + y) * kWidth + x0 + x] & 0xFFFFFF));
      std::fprintf(out_, "\n");
    }
    // The cells are written once; a second call would have no cases left to repeat.
    cases_.clear();
  }

  // Whole numbers as integers, others as the bits of the float (printf's rounding of floats differs between
  // C runtimes).
  void Numbers(const std::string& name, const std::vector<double>& values) {
    std::fprintf(out_, "%s n 0 %u", name.c_str(), unsigned(values.size()));
    for (double v : values) {
      // Below 9.0e15 a whole double is exact and fits a long long, so -7 is written as -7 and 2.5
      // as f40200000. NaN fails the first test and infinity the second, so both are written as
      // bits. A failed HRESULT appears as a negative integer.
      if (v == std::floor(v) && std::fabs(v) < 9.0e15) {
        std::fprintf(out_, " %lld", static_cast<long long>(v));
      } else {
        std::fprintf(out_, " f%08lx", static_cast<unsigned long>(FloatBits(float(v))));
      }
    }
    std::fprintf(out_, "\n");
  }
  // The words are written as eight digits each and compared as text, which makes any difference in
  // a single bit a mismatch.
  void Words(const std::string& name, const std::vector<DWORD>& values) {
    std::fprintf(out_, "%s u 0 %u", name.c_str(), unsigned(values.size()));
    for (DWORD v : values) std::fprintf(out_, " %08lx", static_cast<unsigned long>(v));
    std::fprintf(out_, "\n");
  }

  // Lends the device without adding a reference, so callers do not release it.
  IDirect3DDevice9* Device() { return device_; }
  const std::map<std::string, const EmbeddedShader*>& Embedded() const { return embedded_; }

 private:
  IDirect3DDevice9* device_;
  FILE* out_;
  IDirect3DVertexDeclaration9* declaration_ = nullptr;
  std::map<std::string, const EmbeddedShader*> embedded_;
  std::map<std::string, IDirect3DVertexShader9*> vertexShaders_;
  std::map<std::string, IDirect3DPixelShader9*> pixelShaders_;
  std::map<std::string, IDirect3DTexture9*> textures_;
  std::vector<RenderCase> cases_;
  // Runs on through both shader routes, so a case and its @d3dx twin have cells of their own.
  int next_ = 0;
};

// A 4 x 4 texture of distinct opaque colours.
D3DCOLOR Pattern(UINT, UINT x, UINT y) { return D3DCOLOR_ARGB(255, 40 + 60 * x, 40 + 60 * y, 200 - 40 * (x ^ y)); }
// A level per colour, for level selection.
const D3DCOLOR kLevelColors[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF};
// The level indexes the table unchecked, so a texture made with this function can have at most
// five levels.
D3DCOLOR LevelColor(UINT level, UINT, UINT) { return kLevelColors[level]; }

// Indexed by the D3DTADDRESS value. Those start at 1, hence the empty first entry.
const char* const kAddressNames[] = {"", "wrap", "mirror", "clamp", "border", "mirroronce"};
// Indexed by the D3DCMP value, from 1 for never to 8 for always; the tests of alpha and depth both
// take their names from here.
const char* const kCompareNames[] = {"", "never", "less", "equal", "lessequal", "greater", "notequal", "greaterequal",
                                     "always"};

// --- Rendering cases -----------------------------------------------------------------------------------

void TextureCases(Conformance& c) {
  IDirect3DDevice9* d = c.Device();
  // The address modes have the consecutive values 1 to 5, so a plain loop reaches them all.
  for (DWORD mode = D3DTADDRESS_WRAP; mode <= D3DTADDRESS_MIRRORONCE; ++mode) {
    for (DWORD filter : {DWORD(D3DTEXF_POINT), DWORD(D3DTEXF_LINEAR)}) {
      const std::string name = std::string("address.") + kAddressNames[mode] + (filter == D3DTEXF_POINT ? ".point" : ".linear");
      // Point sampling returns a texel unchanged and must agree exactly; linear filtering may
      // round differently by one step.
      c.Render(name, filter == D3DTEXF_POINT ? "0" : "1", [&] {
        if (HRESULT r = c.UseShaders("vs2_pass", "ps2_texture"); FAILED(r)) return r;
        d->SetTexture(0, c.Texture("pattern", 4, 1, Pattern));
        d->SetSamplerState(0, D3DSAMP_ADDRESSU, mode);
        d->SetSamplerState(0, D3DSAMP_ADDRESSV, mode);
        d->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xFFFF00FF);
        d->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
        d->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
        // Texel coordinates step 0.75 a pixel from -3.875: never on a texel boundary.
        std::vector<Vertex> v;
        // The coordinates span three repeats, from just above -1 to just above 2. Both sides of
        // the 0 to 1 range are needed to tell the modes apart: mirror and mirroronce, for
        // instance, agree below 0 and part above 1.
        Conformance::Quad(v, 0, 0, 16, 16, 0.5f, 0xFFFFFFFF, -1 + 1.0f / 32, -1 + 1.0f / 32, 2 + 1.0f / 32, 2 + 1.0f / 32);
        return c.Draw(v);
      });
    }
  }

  // Level selection: 16 texels a side shown over 16 pixels times `scale`, so the level of detail is log2(scale).
  struct Mip {
    const char* name;
    float scale;
    DWORD mipFilter;
    float bias;
    DWORD maxLevel;
    const char* tolerance;
  };
  // In mip.bias+1 a scale of 2 gives level 1 and the bias makes it 2, so the cell is blue. The
  // maximum level is the finest one allowed: it moves scale 1 to level 2, but leaves scale 8 at
  // level 3. Scales that are no power of two, and linear blends between levels, carry a lod
  // tolerance.
  const Mip mips[] = {
      {"mip.none.scale4", 4, D3DTEXF_NONE, 0, 0, "0"},
      {"mip.point.lod0", 1, D3DTEXF_POINT, 0, 0, "0"},
      {"mip.point.lod1", 2, D3DTEXF_POINT, 0, 0, "0"},
      {"mip.point.lod2", 4, D3DTEXF_POINT, 0, 0, "0"},
      {"mip.point.lod0.58", 1.5f, D3DTEXF_POINT, 0, 0, "lod:0"},
      {"mip.point.lod1.58", 3, D3DTEXF_POINT, 0, 0, "lod:0"},
      {"mip.point.magnified", 0.5f, D3DTEXF_POINT, 0, 0, "0"},
      {"mip.linear.lod1", 2, D3DTEXF_LINEAR, 0, 0, "lod:1"},
      {"mip.linear.lod0.58", 1.5f, D3DTEXF_LINEAR, 0, 0, "lod:1"},
      {"mip.linear.lod1.58", 3, D3DTEXF_LINEAR, 0, 0, "lod:1"},
      {"mip.bias+1", 2, D3DTEXF_POINT, 1, 0, "0"},
      {"mip.bias-1", 2, D3DTEXF_POINT, -1, 0, "0"},
      {"mip.bias+0.25.linear", 2, D3DTEXF_LINEAR, 0.25f, 0, "lod:1"},
      {"mip.maxmiplevel2", 1, D3DTEXF_POINT, 0, 2, "0"},
      {"mip.maxmiplevel1.lod3", 8, D3DTEXF_POINT, 0, 1, "0"},
  };
  for (const Mip& m : mips) {
    c.Render(m.name, m.tolerance, [&] {
      if (HRESULT r = c.UseShaders("vs2_pass", "ps2_texture"); FAILED(r)) return r;
      d->SetTexture(0, c.Texture("levels", 16, 5, LevelColor));
      d->SetSamplerState(0, D3DSAMP_MIPFILTER, m.mipFilter);
      // The state takes the bias as a float's bits: a bias of -1 is passed as 0xBF800000.
      d->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, FloatBits(m.bias));
      d->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, m.maxLevel);
      std::vector<Vertex> v;
      Conformance::Quad(v, 0, 0, 16, 16, 0.5f, 0xFFFFFFFF, 0, 0, m.scale, m.scale);
      return c.Draw(v);
    });
  }
}

// texldp, texldb, texldl, texkill: shader cases, also run with D3DXAssembleShader's code.
void ShaderTextureCases(Conformance& c) {
  IDirect3DDevice9* d = c.Device();
  struct Form {
    const char* name;
    const char* pixelShader;
    float scale;           // texture coordinates span [0, scale]
    float parameter[4];    // c4 of vs3_param: x scales u and v, w is the shader's w
    DWORD mipFilter;
    const char* tolerance;
  };
  // In the texldp rows the coordinates are scaled by the same number they are then divided by, so
  // the plain pattern must come out. In the texldb rows w is added to the level: scale 4 gives 2,
  // less 1 is 1. In the texldl rows w is the level itself, and 1.25 blends levels 1 and 2 three to
  // one.
  const Form forms[] = {
      {"texldp.w2", "ps3_texldp", 1, {2, 0, 0, 2}, D3DTEXF_NONE, "0"},
      {"texldp.w0.5", "ps3_texldp", 1, {0.5f, 0, 0, 0.5f}, D3DTEXF_NONE, "0"},
      {"texldb.bias+1", "ps3_texldb", 1, {1, 0, 0, 1}, D3DTEXF_POINT, "0"},
      {"texldb.bias-1", "ps3_texldb", 4, {1, 0, 0, -1}, D3DTEXF_POINT, "0"},
      {"texldb.bias+2", "ps3_texldb", 1, {1, 0, 0, 2}, D3DTEXF_POINT, "0"},
      {"texldl.level1", "ps3_texldl", 1, {1, 0, 0, 1}, D3DTEXF_POINT, "0"},
      {"texldl.level3", "ps3_texldl", 1, {1, 0, 0, 3}, D3DTEXF_POINT, "0"},
      {"texldl.level1.25.linear", "ps3_texldl", 1, {1, 0, 0, 1.25f}, D3DTEXF_LINEAR, "1"},
  };
  for (const Form& f : forms) {
    // The projection cases need a texture whose texels differ, to show wrong coordinates; the
    // others need one colour per level, to show the wrong level.
    const bool pattern = std::strcmp(f.pixelShader, "ps3_texldp") == 0;
    c.Render(f.name, f.tolerance, [&] {
      if (HRESULT r = c.UseShaders("vs3_param", f.pixelShader); FAILED(r)) return r;
      d->SetTexture(0, pattern ? c.Texture("pattern", 4, 1, Pattern) : c.Texture("levels", 16, 5, LevelColor));
      d->SetSamplerState(0, D3DSAMP_MIPFILTER, f.mipFilter);
      d->SetVertexShaderConstantF(4, f.parameter, 1);
      std::vector<Vertex> v;
      // Four texels over 16 pixels are a quarter texel a pixel. The shift of 1/32 is an eighth of
      // a texel, so samples lie at 0.125, 0.375 and so on, never on a texel boundary. The level
      // texture has one colour per level and needs no shift.
      const float o = pattern ? 1.0f / 32 : 0;
      Conformance::Quad(v, 0, 0, 16, 16, 0.5f, 0xFFFFFFFF, o, o, f.scale + o, f.scale + o);
      return c.Draw(v);
    });
  }
  // A discarded pixel keeps the background colour, so the cell shows exactly which pixels were
  // dropped. The shift of 1/32 puts u at odd multiples of 1/32 across the cell.
  c.Render("texkill", "0", [&] {
    if (HRESULT r = c.UseShaders("vs3_param", "ps3_texkill"); FAILED(r)) return r;
    const float parameter[4] = {1, 0, 0, 1};
    d->SetVertexShaderConstantF(4, parameter, 1);
    std::vector<Vertex> v;
    Conformance::Quad(v, 0, 0, 16, 16, 0.5f, 0xFFFFC000, 1.0f / 32, 0, 1 + 1.0f / 32, 1);
    return c.Draw(v);
  });
}

void LoopAndPackingCases(Conformance& c) {
  IDirect3DDevice9* d = c.Device();
  c.Render("loop.aL.constants.inputs", "0", [&] {
    if (HRESULT r = c.UseShaders("vs3_loop", "ps3_color"); FAILED(r)) return r;
    const float constants[3][4] = {{0.25f, 0, 0, 0}, {0, 0.125f, 0, 0}, {0.125f, 0.25f, 0.5f, 0}};
    // Writes three registers from c4 on, so the rows of the array are c4, c5 and c6.
    d->SetVertexShaderConstantF(4, &constants[0][0], 3);
    // The values are the number of passes, the first aL and its step.
    const int count[4] = {2, 1, 1, 0};  // aL = 1, 2: v1 (colour) and v2 (texture coordinates)
    d->SetVertexShaderConstantI(1, count, 1);
    std::vector<Vertex> v;
    // All corners share the same texture coordinates, so the interpolated inputs are constant and
    // the whole cell should be one colour.
    Conformance::Quad(v, 0, 0, 16, 16, 0.5f, 0xFF204000, 0.25f, 0.125f, 0.25f, 0.125f);
    return c.Draw(v);
  });
  c.Render("loop.aL.outputs", "0", [&] {
    if (HRESULT r = c.UseShaders("vs3_loop_out", "ps3_color_texcoord"); FAILED(r)) return r;
    const float constants[2][4] = {{0.25f, 0.5f, 0, 1}, {0.5f, 0.125f, 0.75f, 0}};
    d->SetVertexShaderConstantF(4, &constants[0][0], 2);
    std::vector<Vertex> v;
    Conformance::Quad(v, 0, 0, 16, 16, 0.5f, 0xFFFFFFFF);
    return c.Draw(v);
  });
  // This case and the next share the vertex shader and differ only in the pixel shader, so a fault
  // in just one of them points to how that shader's inputs are matched with the outputs.
  c.Render("packed.like-the-outputs", "0", [&] {
    if (HRESULT r = c.UseShaders("vs3_packed", "ps3_packed"); FAILED(r)) return r;
    std::vector<Vertex> v;
    Conformance::Quad(v, 0, 0, 16, 16, 0.5f, 0xFFFFFFFF);
    return c.Draw(v);
  });
  c.Render("packed.subset", "0", [&] {
    if (HRESULT r = c.UseShaders("vs3_packed", "ps3_packed_subset"); FAILED(r)) return r;
    std::vector<Vertex> v;
    Conformance::Quad(v, 0, 0, 16, 16, 0.5f, 0xFFFFFFFF);
    return c.Draw(v);
  });
}

// Fixed-function output stages with the model 2 pass-through shaders.
void OutputCases(Conformance& c) {
  IDirect3DDevice9* d = c.Device();
  struct Blend {
    const char* name;
    DWORD source, destination;
  };
  // Each pair gives a source and a destination factor. With srcalpha.invsrcalpha, red 0xFF at
  // alpha 0x80 over red 0x40 gives 128 + 32, about 0xA0; the tolerance of 1 leaves room for the
  // rounding.
  const Blend blends[] = {
      {"srcalpha.invsrcalpha", D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
      {"one.one", D3DBLEND_ONE, D3DBLEND_ONE},
      {"zero.srccolor", D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},
      {"destcolor.zero", D3DBLEND_DESTCOLOR, D3DBLEND_ZERO},
      {"invdestcolor.one", D3DBLEND_INVDESTCOLOR, D3DBLEND_ONE},
      {"srcalpha.one", D3DBLEND_SRCALPHA, D3DBLEND_ONE},
      {"one.invsrcalpha", D3DBLEND_ONE, D3DBLEND_INVSRCALPHA},
      {"invsrccolor.srccolor", D3DBLEND_INVSRCCOLOR, D3DBLEND_SRCCOLOR},
      {"destalpha.invdestalpha", D3DBLEND_DESTALPHA, D3DBLEND_INVDESTALPHA},  // X8R8G8B8: destination alpha is 1
  };
  for (const Blend& b : blends) {
    c.Render(std::string("blend.") + b.name, "1", [&] {
      if (HRESULT r = c.UseShaders("vs2_pass", "ps2_color"); FAILED(r)) return r;
      std::vector<Vertex> under, over;
      Conformance::Quad(under, 0, 0, 16, 16, 0.5f, 0xFF4080C0);
      if (HRESULT r = c.Draw(under); FAILED(r)) return r;
      // Blending is switched on only now, so the first quad went in unchanged and gives a known
      // destination colour. The strips lie nearer, at 0.25, and pass the depth test.
      d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
      d->SetRenderState(D3DRS_SRCBLEND, b.source);
      d->SetRenderState(D3DRS_DESTBLEND, b.destination);
      // Four strips of one colour at alpha 0, 0x40, 0x80 and 0xFF.
      for (int s = 0; s < 4; ++s) {
        const DWORD alpha[] = {0x00, 0x40, 0x80, 0xFF};
        Conformance::Quad(over, 4.0f * s, 0, 4.0f * s + 4, 16, 0.25f, (alpha[s] << 24) | 0xFF4010);
      }
      return c.Draw(over);
    });
  }
  for (DWORD f = D3DCMP_NEVER; f <= D3DCMP_ALWAYS; ++f) {
    c.Render(std::string("alphatest.") + kCompareNames[f], "0", [&] {
      if (HRESULT r = c.UseShaders("vs2_pass", "ps2_color"); FAILED(r)) return r;
      d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
      d->SetRenderState(D3DRS_ALPHAFUNC, f);
      d->SetRenderState(D3DRS_ALPHAREF, 0x80);
      std::vector<Vertex> v;
      // The alphas lie at zero, just below the reference, on it and just above it. Less should
      // keep the first two strips, greaterequal the last two and equal only the third.
      const DWORD alpha[] = {0x00, 0x7F, 0x80, 0x81};
      for (int s = 0; s < 4; ++s) Conformance::Quad(v, 4.0f * s, 0, 4.0f * s + 4, 16, 0.5f, (alpha[s] << 24) | 0xFFFFFF);
      return c.Draw(v);
    });
  }
  // The bits are red 1, green 2, blue 4 and alpha 8. Mask 6 keeps the background's red, so the
  // quad shows as 2040C0; mask 8 changes only alpha, which is not compared, so the cell looks
  // empty. The case names use decimal numbers: 0xF is colorwrite.15.
  for (DWORD mask : {0x0u, 0x1u, 0x6u, 0x8u, 0xFu}) {
    c.Render("colorwrite." + std::to_string(mask), "0", [&] {
      if (HRESULT r = c.UseShaders("vs2_pass", "ps2_color"); FAILED(r)) return r;
      d->SetRenderState(D3DRS_COLORWRITEENABLE, mask);
      std::vector<Vertex> v;
      Conformance::Quad(v, 2, 2, 14, 14, 0.5f, 0x80FF40C0);
      return c.Draw(v);
    });
  }
  for (DWORD f = D3DCMP_NEVER; f <= D3DCMP_ALWAYS; ++f) {
    c.Render(std::string("zfunc.") + kCompareNames[f], "0", [&] {
      if (HRESULT r = c.UseShaders("vs2_pass", "ps2_color"); FAILED(r)) return r;
      // A first quad leaves 0.5 in the depth buffer; then strips at 0.25, 0.5 and 0.75 under f.
      std::vector<Vertex> first, strips;
      Conformance::Quad(first, 0, 0, 16, 16, 0.5f, 0xFF000040);
      if (HRESULT r = c.Draw(first); FAILED(r)) return r;
      // Set after the first quad, which has to be drawn under the default LESSEQUAL for the depth
      // buffer to hold 0.5.
      d->SetRenderState(D3DRS_ZFUNC, f);
      Conformance::Quad(strips, 0, 0, 5, 16, 0.25f, 0xFFFF0000);
      Conformance::Quad(strips, 5, 0, 10, 16, 0.5f, 0xFF00FF00);
      Conformance::Quad(strips, 10, 0, 16, 16, 0.75f, 0xFF0000FF);
      if (HRESULT r = c.Draw(strips); FAILED(r)) return r;
      // What the strips left in the buffer: a grey quad at 0.5 under LESSEQUAL over the lower half.
      d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
      // The grey shows where the stored depth is still 0.5 or more. Under less, the first strip
      // has stored 0.25 and stays red below, while the other two were rejected and turn grey. A
      // strip that passes without storing its depth would be found out here.
      std::vector<Vertex> probe;
      Conformance::Quad(probe, 0, 8, 16, 16, 0.5f, 0xFF808080);
      return c.Draw(probe);
    });
  }
  for (DWORD cull : {DWORD(D3DCULL_NONE), DWORD(D3DCULL_CW), DWORD(D3DCULL_CCW)}) {
    // Indexed by the D3DCULL value, which runs from 1 for none to 3 for ccw.
    const char* names[] = {"", "none", "cw", "ccw"};
    c.Render(std::string("cull.") + names[cull], "0", [&] {
      if (HRESULT r = c.UseShaders("vs2_pass", "ps2_color"); FAILED(r)) return r;
      d->SetRenderState(D3DRS_CULLMODE, cull);
      // One triangle of each winding: cw should leave only the green one, ccw only the red one,
      // and none both.
      std::vector<Vertex> v = {
          Conformance::Point(1, 1, 0.5f, 0xFFFF0000), Conformance::Point(7, 1, 0.5f, 0xFFFF0000),
          Conformance::Point(1, 15, 0.5f, 0xFFFF0000),  // clockwise on screen
          Conformance::Point(9, 1, 0.5f, 0xFF00FF00), Conformance::Point(9, 15, 0.5f, 0xFF00FF00),
          Conformance::Point(15, 1, 0.5f, 0xFF00FF00),  // counter-clockwise
      };
      return c.Draw(v);
    });
  }
  // Shared edges with additive blending: a pixel covered twice shows 0x80, a gap the background.
  c.Render("fillrule.quad-on-centres", "0", [&] {
    if (HRESULT r = c.UseShaders("vs2_pass", "ps2_color"); FAILED(r)) return r;
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    // Without the depth test no pixel can be rejected, so double coverage always adds up. Over the
    // background 203040 one layer gives 607080 and two give A0B0C0.
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    std::vector<Vertex> v;
    // The left and top edges belong to a quad and the right and bottom ones do not, so this one
    // covers columns 2 to 12 and leaves column 13 to its neighbour.
    Conformance::Quad(v, 2, 3, 13, 12, 0.5f, 0xFF404040);
    Conformance::Quad(v, 13, 3, 15, 12, 0.5f, 0xFF404040);  // shares the edge x = 13
    return c.Draw(v);
  });
  c.Render("fillrule.fan", "0", [&] {
    if (HRESULT r = c.UseShaders("vs2_pass", "ps2_color"); FAILED(r)) return r;
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    // Culling is off so that a missing triangle cannot be put down to its winding.
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // Seven triangles around (8, 8), corners on pixel centres, on half pixels and in between.
    const float ring[][2] = {{8, 1}, {14, 3.5f}, {15, 8}, {12.25f, 14}, {8, 15}, {2, 12.5f}, {1.5f, 4}};
    std::vector<Vertex> v;
    for (int i = 0; i < 7; ++i) {
      const auto& a = ring[i];
      // The remainder closes the ring: the seventh triangle joins the last corner to the first.
      const auto& b = ring[(i + 1) % 7];
      v.push_back(Conformance::Point(8, 8, 0.5f, 0xFF404040));
      v.push_back(Conformance::Point(a[0], a[1], 0.5f, 0xFF404040));
      v.push_back(Conformance::Point(b[0], b[1], 0.5f, 0xFF404040));
    }
    return c.Draw(v);
  });
  c.Render("fillrule.diagonal", "0", [&] {
    if (HRESULT r = c.UseShaders("vs2_pass", "ps2_color"); FAILED(r)) return r;
    d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
    d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    // The shared edge from (1, 1) to (15, 15) passes exactly through pixel centres, and the fill
    // rule has to give each of them to one triangle only.
    std::vector<Vertex> v = {
        Conformance::Point(1, 1, 0.5f, 0xFF404040), Conformance::Point(15, 1, 0.5f, 0xFF404040),
        Conformance::Point(15, 15, 0.5f, 0xFF404040), Conformance::Point(1, 1, 0.5f, 0xFF404040),
        Conformance::Point(15, 15, 0.5f, 0xFF404040), Conformance::Point(1, 15, 0.5f, 0xFF404040),
    };
    return c.Draw(v);
  });
}

// --- Shaders our assembler and D3DXAssembleShader write --------------------------------------------------

// The instruction tokens without comment blocks (the constant table lives in one).
std::vector<DWORD> Code(const DWORD* tokens, size_t count) {
  std::vector<DWORD> code;
  for (size_t i = 0; i < count; ++i) {
    // A comment token has 0xFFFE in its low half and its length in words in the high half. For
    // 0x0003FFFE at index 1, i becomes 4 and the loop step makes it 5, so the token and its three
    // words are skipped. The first token is the version and is always kept.
    if ((tokens[i] & 0xFFFF) == 0xFFFE && i > 0) {
      i += tokens[i] >> 16;
      continue;
    }
    code.push_back(tokens[i]);
  }
  return code;
}

// Writes the run-time assembler's output for each embedded shader as words, in the order of the
// names. Shaders with a constant table are left out. Nothing is drawn, so the cases need no cell.
void AssemblerCases(Conformance& c) {
  for (const auto& entry : c.Embedded()) {
    const EmbeddedShader& shader = *entry.second;
    if (shader.constantTable) continue;
    ID3DXBuffer* code = nullptr;
    const HRESULT result =
        D3DXAssembleShader(shader.source, UINT(std::strlen(shader.source)), nullptr, nullptr, 0, &code, nullptr);
    if (FAILED(result) || code == nullptr) {
      // A failure is recorded as a single word, the result code, so both platforms can still be
      // compared when they refuse the same source.
      c.Words("assemble." + entry.first, {DWORD(result)});
      if (code != nullptr) code->Release();
      continue;
    }
    // The buffer size is in bytes, so it is divided by four to count tokens. The words are written
    // before the buffer is released.
    c.Words("assemble." + entry.first, Code(static_cast<const DWORD*>(code->GetBufferPointer()), code->GetBufferSize() / 4));
    code->Release();
  }
}

// --- Shader creation: what the runtime accepts ----------------------------------------------------------------

void CreationCases(Conformance& c) {
  IDirect3DDevice9* d = c.Device();
  struct Creation {
    const char* name;
    bool pixel;
    std::vector<DWORD> tokens;
  };
  // Each entry is a complete token stream, from the version token to the end token 0x0000FFFF,
  // written by hand so that no assembler can reject or rearrange it first.
  const Creation creations[] = {
      // c[aL + 2] and v[aL] with the relative-address token 0xF0E40800.
      {"vs3.aL-identity-swizzle", false,
       {0xFFFE0300, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x80000000, 0xE00F0000, 0x05000030, 0xF00F0000, 2,
        0, 1, 0, 0x0200001B, 0xF0E40800, 0xF0E40000, 0x05000002, 0x800F0000, 0x90E42000, 0xF0E40800, 0xA0E42002,
        0xF0E40800, 0x0000001D, 0x02000001, 0xE00F0000, 0x90E40000, 0x0000FFFF}},
      // dcl_texcoord0 o1.xy, dcl_texcoord1 o1.zw
      {"vs3.outputs-packed", false,
       {0xFFFE0300, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x80000000, 0xE00F0000, 0x0200001F, 0x80000005,
        0xE0030001, 0x0200001F, 0x80010005, 0xE00C0001, 0x02000001, 0xE00F0000, 0x90E40000, 0x02000001, 0xE00F0001,
        0x90E40000, 0x0000FFFF}},
      // dcl_texcoord0 o1.xy, dcl_texcoord1 o1.yz: two semantics in one component
      {"vs3.outputs-overlapping", false,
       {0xFFFE0300, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x80000000, 0xE00F0000, 0x0200001F, 0x80000005,
        0xE0030001, 0x0200001F, 0x80010005, 0xE0060001, 0x02000001, 0xE00F0000, 0x90E40000, 0x0000FFFF}},
      // dcl_texcoord0 v0.xy, dcl_texcoord1 v0.zw
      {"ps3.inputs-packed", true,
       {0xFFFF0300, 0x0200001F, 0x80000005, 0x90030000, 0x0200001F, 0x80010005, 0x900C0000, 0x02000001, 0x800F0800,
        0x90E40000, 0x0000FFFF}},
      // dcl_texcoord0 v0.xyz, dcl_texcoord1 v0.zw
      {"ps3.inputs-overlapping", true,
       {0xFFFF0300, 0x0200001F, 0x80000005, 0x90070000, 0x0200001F, 0x80010005, 0x900C0000, 0x02000001, 0x800F0800,
        0x90E40000, 0x0000FFFF}},
      // dcl_texcoord0 v1.xy, dcl_texcoord1 v1.zw in a vertex shader
      {"vs3.inputs-packed", false,
       {0xFFFE0300, 0x0200001F, 0x80000000, 0x900F0000, 0x0200001F, 0x80000005, 0x90030001, 0x0200001F, 0x80010005,
        0x900C0001, 0x0200001F, 0x80000000, 0xE00F0000, 0x02000001, 0xE00F0000, 0x90E40000, 0x0000FFFF}},
  };
  // Only the result code is recorded. Whether a stream ought to be accepted is not decided here:
  // the reference run says so.
  for (const Creation& creation : creations) {
    HRESULT result;
    if (creation.pixel) {
      IDirect3DPixelShader9* shader = nullptr;
      result = d->CreatePixelShader(creation.tokens.data(), &shader);
      if (shader != nullptr) shader->Release();
    } else {
      IDirect3DVertexShader9* shader = nullptr;
      result = d->CreateVertexShader(creation.tokens.data(), &shader);
      if (shader != nullptr) shader->Release();
    }
    c.Words(std::string("create.") + creation.name, {DWORD(result)});
  }
}

// --- ID3DXConstantTable ------------------------------------------------------------------------------------

constexpr int kProbeFloats = 20;
// Marks a register that nobody wrote. None of the values passed to the Set methods below is -7, so
// an untouched float register stands out in the results.
constexpr float kSentinel = -7.0f;

// Gives the first 20 float, 2 integer and 2 boolean registers a known content before a probe.
// Without it, values left by an earlier probe would look like the work of the present one.
void Clear(IDirect3DDevice9* d, bool pixel) {
  std::vector<float> floats(kProbeFloats * 4, kSentinel);
  const int ints[8] = {-7, -7, -7, -7, -7, -7, -7, -7};
  const BOOL bools[2] = {FALSE, FALSE};
  if (pixel) {
    d->SetPixelShaderConstantF(0, floats.data(), kProbeFloats);
    d->SetPixelShaderConstantI(0, ints, 2);
    d->SetPixelShaderConstantB(0, bools, 2);
  } else {
    d->SetVertexShaderConstantF(0, floats.data(), kProbeFloats);
    d->SetVertexShaderConstantI(0, ints, 2);
    d->SetVertexShaderConstantB(0, bools, 2);
  }
}

// Appends 80 floats, 8 integers and 2 booleans. After the result code that the callers put first,
// index 0, a difference at index 18 is c4.y: 18 - 1 = 17, and 17 is 4 * 4 + 1.
void ReadBack(IDirect3DDevice9* d, bool pixel, std::vector<double>& out) {
  float floats[kProbeFloats * 4];
  int ints[8];
  BOOL bools[2];
  if (pixel) {
    d->GetPixelShaderConstantF(0, floats, kProbeFloats);
    d->GetPixelShaderConstantI(0, ints, 2);
    d->GetPixelShaderConstantB(0, bools, 2);
  } else {
    d->GetVertexShaderConstantF(0, floats, kProbeFloats);
    d->GetVertexShaderConstantI(0, ints, 2);
    d->GetVertexShaderConstantB(0, bools, 2);
  }
  out.insert(out.end(), floats, floats + kProbeFloats * 4);
  out.insert(out.end(), ints, ints + 8);
  // Only true or false: the device may keep a non-zero BOOL as given or as TRUE.
  for (BOOL b : bools) out.push_back(b != FALSE ? 1 : 0);
}

// The caller releases the table. Null stands both for an unknown shader and for tokens from which
// no table could be read.
ID3DXConstantTable* OpenTable(Conformance& c, const char* name) {
  auto found = c.Embedded().find(name);
  if (found == c.Embedded().end()) return nullptr;
  ID3DXConstantTable* table = nullptr;
  if (FAILED(D3DXGetShaderConstantTable(found->second->tokens, &table))) return nullptr;
  return table;
}

void ConstantTableCases(Conformance& c) {
  IDirect3DDevice9* d = c.Device();
  ID3DXConstantTable* table = OpenTable(c, "vs3_ctab");
  ID3DXConstantTable* pixelTable = OpenTable(c, "ps3_ctab");
  if (table == nullptr || pixelTable == nullptr) {
    // If either table is missing, one line tells which, with 1 for opened and 0 for not, and all
    // the table cases are skipped.
    c.Words("constants.open", {DWORD(table != nullptr), DWORD(pixelTable != nullptr)});
    if (table != nullptr) table->Release();
    if (pixelTable != nullptr) pixelTable->Release();
    return;
  }
  for (ID3DXConstantTable* t : {table, pixelTable}) {
    const std::string prefix = t == table ? "constants.vertex" : "constants.pixel";
    D3DXCONSTANTTABLE_DESC desc{};
    std::vector<double> header;
    header.push_back(double(t->GetDesc(&desc)));
    header.push_back(double(desc.Version));
    header.push_back(double(desc.Constants));
    header.push_back(double(t->GetBufferSize()));
    c.Numbers(prefix + ".desc", header);
    for (UINT i = 0; i < desc.Constants; ++i) {
      D3DXHANDLE handle = t->GetConstant(nullptr, i);
      D3DXCONSTANT_DESC cd{};
      // On input this is the room for descriptions, on output the number there are, so it is set
      // afresh for each call.
      UINT count = 1;
      const HRESULT result = t->GetConstantDesc(handle, &cd, &count);
      std::vector<double> v = {double(handle != nullptr), double(result), double(count), double(cd.RegisterSet),
                               double(cd.RegisterIndex), double(cd.RegisterCount), double(cd.Class), double(cd.Type),
                               double(cd.Rows), double(cd.Columns), double(cd.Elements), double(cd.StructMembers),
                               double(cd.Bytes), double(cd.DefaultValue != nullptr)};
      if (cd.DefaultValue != nullptr) {
        const float* values = static_cast<const float*>(cd.DefaultValue);
        // The default's bytes are taken four at a time as floats, whatever type the description
        // gives; 64 bytes add 16 values.
        for (UINT k = 0; k < cd.Bytes / 4; ++k) v.push_back(values[k]);
      }
      c.Numbers(prefix + ".constant." + (cd.Name != nullptr ? cd.Name : std::to_string(i)), v);
    }
  }
  // Lookups by name, by element and of samplers.
  std::vector<double> lookups;
  // Each name adds two numbers, whether a handle came back and the register index. The index is -1
  // if there is no handle or no description, so a missing constant cannot be mistaken for register
  // 0.
  for (const char* name : {"f", "arr", "arr[1]", "arr[3]", "s.b", "s.c", "s[0]", "f[0]", "m", "nope", "s.a"}) {
    D3DXHANDLE handle = table->GetConstantByName(nullptr, name);
    D3DXCONSTANT_DESC cd{};
    UINT count = 1;
    lookups.push_back(handle != nullptr);
    lookups.push_back(handle != nullptr && SUCCEEDED(table->GetConstantDesc(handle, &cd, &count)) ? cd.RegisterIndex : -1.0);
  }
  D3DXHANDLE arr = table->GetConstantByName(nullptr, "arr");
  for (UINT element : {0u, 2u, 3u}) {
    D3DXHANDLE handle = table->GetConstantElement(arr, element);
    D3DXCONSTANT_DESC cd{};
    UINT count = 1;
    lookups.push_back(handle != nullptr && SUCCEEDED(table->GetConstantDesc(handle, &cd, &count)) ? cd.RegisterIndex : -1.0);
  }
  D3DXHANDLE s = table->GetConstantByName(nullptr, "s");
  D3DXHANDLE member = table->GetConstant(s, 1);
  D3DXCONSTANT_DESC cd{};
  UINT count = 1;
  lookups.push_back(member != nullptr && SUCCEEDED(table->GetConstantDesc(member, &cd, &count)) ? cd.RegisterIndex : -1.0);
  for (const char* name : {"g_texture", "g_second", "g_color"}) {
    // A UINT fits a double exactly, so an answer with all bits set would be written as 4294967295.
    lookups.push_back(double(pixelTable->GetSamplerIndex(pixelTable->GetConstantByName(nullptr, name))));
  }
  c.Numbers("constants.lookups", lookups);

  std::vector<double> defaults;
  // The registers are filled again before each of the two SetDefaults calls, so what differs from
  // the filling afterwards is what the call has written.
  Clear(d, false);
  defaults.push_back(double(table->SetDefaults(d)));
  ReadBack(d, false, defaults);
  Clear(d, true);
  defaults.push_back(double(pixelTable->SetDefaults(d)));
  ReadBack(d, true, defaults);
  c.Numbers("constants.setdefaults", defaults);

  // Every Set method on every kind of constant, read back through the device.
  float counting[64];
  // Runs from 0.5 to 32 in steps of a half, so every element is different and exact, and a value
  // in the wrong place can be traced to its index.
  for (int i = 0; i < 64; ++i) counting[i] = float(i + 1) * 0.5f;
  const int ints[16] = {3, -4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  const BOOL bools[16] = {1, 0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 1, 0, 1, 1};
  const D3DXVECTOR4 vectors[3] = {D3DXVECTOR4(1, 2, 3, 4), D3DXVECTOR4(5, 6, 7, 8), D3DXVECTOR4(9, 10, 11, 12)};
  D3DXMATRIX matrices[2];
  // The elements count from 1 to 32 across both matrices: i = 22 is matrix 1, row 1, column 2 with
  // the value 23. As all are different, a transposed or shifted write shows.
  for (int i = 0; i < 32; ++i) matrices[i / 16].m[i / 4 % 4][i % 4] = float(i + 1);
  const D3DXMATRIX* pointers[2] = {&matrices[0], &matrices[1]};
  using Method = std::function<HRESULT(D3DXHANDLE)>;
  // Each entry wraps one call so that the loop below can apply it to any handle. The arrays are
  // captured by reference, which holds because the wrappers are used only inside this function.
  // SetValue takes a size in bytes, so its 64 means 16 floats.
  const std::pair<const char*, Method> methods[] = {
      {"SetFloat", [&](D3DXHANDLE h) { return table->SetFloat(d, h, 2.5f); }},
      {"SetFloatArray3", [&](D3DXHANDLE h) { return table->SetFloatArray(d, h, counting, 3); }},
      {"SetFloatArray16", [&](D3DXHANDLE h) { return table->SetFloatArray(d, h, counting, 16); }},
      {"SetValue", [&](D3DXHANDLE h) { return table->SetValue(d, h, counting, 64); }},
      {"SetInt", [&](D3DXHANDLE h) { return table->SetInt(d, h, 7); }},
      {"SetIntArray", [&](D3DXHANDLE h) { return table->SetIntArray(d, h, ints, 16); }},
      {"SetBool", [&](D3DXHANDLE h) { return table->SetBool(d, h, TRUE); }},
      {"SetBoolArray", [&](D3DXHANDLE h) { return table->SetBoolArray(d, h, bools, 16); }},
      {"SetVector", [&](D3DXHANDLE h) { return table->SetVector(d, h, &vectors[0]); }},
      {"SetVectorArray", [&](D3DXHANDLE h) { return table->SetVectorArray(d, h, vectors, 3); }},
      {"SetMatrix", [&](D3DXHANDLE h) { return table->SetMatrix(d, h, &matrices[0]); }},
      {"SetMatrixArray", [&](D3DXHANDLE h) { return table->SetMatrixArray(d, h, matrices, 2); }},
      {"SetMatrixPointerArray", [&](D3DXHANDLE h) { return table->SetMatrixPointerArray(d, h, pointers, 2); }},
      {"SetMatrixTranspose", [&](D3DXHANDLE h) { return table->SetMatrixTranspose(d, h, &matrices[0]); }},
      {"SetMatrixTransposeArray", [&](D3DXHANDLE h) { return table->SetMatrixTransposeArray(d, h, matrices, 2); }},
      {"SetMatrixTransposePointerArray",
       [&](D3DXHANDLE h) { return table->SetMatrixTransposePointerArray(d, h, pointers, 2); }},
  };
  const char* const targets[] = {"f", "v3", "v4", "m", "mr", "arr", "m2", "bf", "nf", "s", "n", "b"};
  // Every method meets every target, 16 times 12 lines in all. The result code and the whole
  // register range are recorded, so a refused call and a write to a neighbouring register both
  // show.
  for (const auto& method : methods) {
    for (const char* target : targets) {
      std::vector<double> values;
      Clear(d, false);
      values.push_back(double(method.second(table->GetConstantByName(nullptr, target))));
      ReadBack(d, false, values);
      c.Numbers(std::string("constants.") + method.first + "." + target, values);
    }
  }
  // Floats to an int4 constant: how they are rounded.
  std::vector<double> rounding;
  // The halves tell the rules apart: 0.5, 1.5 and 2.5 become 0, 1, 2 by truncation, 0, 2, 2 when
  // ties go to even and 1, 2, 3 when they go up. The values of 1e10 lie outside the range of an
  // int.
  for (float f : {0.5f, 1.5f, 2.5f, -0.5f, -1.5f, 0.7f, -0.7f, 2.49f, 1e10f, -1e10f}) {
    const float four[4] = {f, f, f, f};
    Clear(d, false);
    rounding.push_back(double(table->SetFloatArray(d, "n4", four, 4)));
    int read[8];
    d->GetVertexShaderConstantI(0, read, 2);
    // Each integer register has four components, so index 4 is the x of i1. It still reads -7 if
    // the call wrote nothing there.
    rounding.push_back(read[4]);
  }
  c.Numbers("constants.float-to-int", rounding);
  table->Release();
  pixelTable->Release();
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  FILE* out = std::fopen("conformance-results.txt", "w");
  if (out == nullptr) return 2;
  WNDCLASSEXA windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = "conformance";
  RegisterClassExA(&windowClass);
  // The window is never shown; it is there because the device needs one. The back buffer's size is
  // given separately, so the borders do not affect the grid.
  HWND window = CreateWindowExA(0, "conformance", "conformance", WS_OVERLAPPEDWINDOW, 0, 0, kWidth + 64, kHeight + 64,
                                nullptr, nullptr, instance, nullptr);
  IDirect3D9* direct3D = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS parameters = {};
  parameters.BackBufferWidth = kWidth;
  parameters.BackBufferHeight = kHeight;
  parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
  parameters.BackBufferCount = 1;
  parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  parameters.hDeviceWindow = window;
  parameters.Windowed = TRUE;
  parameters.EnableAutoDepthStencil = TRUE;
  parameters.AutoDepthStencilFormat = D3DFMT_D16;
  parameters.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
  IDirect3DDevice9* device = nullptr;
  HRESULT result = direct3D == nullptr ? E_FAIL
                                       : direct3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                                                D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device);
  // A device that cannot be created still leaves one error line, so the comparison has something
  // to report instead of an empty file.
  if (FAILED(result)) {
    std::fprintf(out, "device error 0 1 %s\n", Hex(DWORD(result)).c_str());
    std::fclose(out);
    return 1;
  }
  Conformance c(device, out);
  int code = 0;
  if (c.Start()) {
    // The matching EndScene is in WriteRenderings, so all the rendering cases have to run between
    // here and that call.
    device->BeginScene();
    for (bool viaD3DX : {false, true}) {
      // Changes both where the shaders come from and the names of the cases, which get @d3dx in
      // the second pass. The texture cases run only in the first.
      c.viaD3DX = viaD3DX;
      if (!viaD3DX) TextureCases(c);
      ShaderTextureCases(c);
      LoopAndPackingCases(c);
    }
    // Back to the embedded shaders, so that the output cases use them and keep their plain names.
    c.viaD3DX = false;
    OutputCases(c);
    // Nothing is presented before this, so the back buffer still holds all the cells. The cases
    // that follow write their lines straight to the file and need no scene.
    c.WriteRenderings();
    AssemblerCases(c);
    CreationCases(c);
    ConstantTableCases(c);
  } else {
    std::fprintf(out, "declaration error 0 1 0\n");
    code = 1;
  }
  // The cached shaders, textures and the declaration are given up before the device that made
  // them, and the file is closed only after the last line has been written.
  c.Finish();
  device->Release();
  direct3D->Release();
  DestroyWindow(window);
  std::fclose(out);
  return code;
}
