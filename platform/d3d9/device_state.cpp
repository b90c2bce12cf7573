// Device state: render and sampler states with Direct3D 9's initial values, the viewport, the bound
// objects and the shader constant registers.
#include <cstring>

#include "d3d9/buffers.h"
#include "d3d9/device.h"
#include "d3d9/shaders.h"
#include "d3d9/textures.h"
#include "d3d9/vertex_declaration.h"
#include "journal/journal.h"

namespace platform::d3d9 {
namespace {

// Keeps the device's Direct3D state as plain arrays and pointers in state_, which the Set calls
// write and the Get calls read back. The public methods share one path: record the call in the
// journal, let the fault plan fail it, check the arguments, then touch state_, so a refused call
// leaves the state as it was. Numbers from the application become array indices only after
// IsRenderState, IsSamplerState, SamplerSlot or a range check has passed them. Bound objects go
// through Rebind, which keeps their binding counts, and HandOut, which adds a reference.
// SetDefaultState fills in the starting values and needs present_ to be complete first.
DWORD FloatBits(float value) {
  DWORD bits;
  // Copies the bit pattern, because a cast would convert the number: 1.0f must be stored as
  // 0x3F800000, while DWORD(1.0f) would give 1.
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Direct3D 9's initial render states that are not zero.
struct InitialState {
  // Used directly as an index into renderStates, with no range check, so it must stay below
  // kRenderStateCount.
  int state;
  // The raw DWORD as SetRenderState would receive it; float states hold their bits.
  DWORD value;
};
// A state left out of this table starts at zero, from DeviceState's own initializer. D3DRS_ZENABLE
// is left out although it may start non-zero, because its value depends on the present parameters;
// SetDefaultState sets it separately.
const InitialState kInitialRenderStates[] = {
    {D3DRS_FILLMODE, D3DFILL_SOLID},
    {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
    {D3DRS_ZWRITEENABLE, TRUE},
    {D3DRS_LASTPIXEL, TRUE},
    {D3DRS_SRCBLEND, D3DBLEND_ONE},
    {D3DRS_DESTBLEND, D3DBLEND_ZERO},
    {D3DRS_CULLMODE, D3DCULL_CCW},
    {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
    {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
    {37, FloatBits(1.0f)},   // D3DRS_FOGEND
    {38, FloatBits(1.0f)},   // D3DRS_FOGDENSITY
    {53, 1},                 // D3DRS_STENCILFAIL: D3DSTENCILOP_KEEP
    {54, 1},                 // D3DRS_STENCILZFAIL
    {55, 1},                 // D3DRS_STENCILPASS
    {56, D3DCMP_ALWAYS},     // D3DRS_STENCILFUNC
    {58, 0xFFFFFFFF},        // D3DRS_STENCILMASK
    {59, 0xFFFFFFFF},        // D3DRS_STENCILWRITEMASK
    {60, 0xFFFFFFFF},        // D3DRS_TEXTUREFACTOR
    {136, TRUE},             // D3DRS_CLIPPING
    {D3DRS_LIGHTING, TRUE},
    {141, TRUE},             // D3DRS_COLORVERTEX
    {142, TRUE},             // D3DRS_LOCALVIEWER
    {145, 1},                // D3DRS_DIFFUSEMATERIALSOURCE: D3DMCS_COLOR1
    {146, 2},                // D3DRS_SPECULARMATERIALSOURCE: D3DMCS_COLOR2
    {154, FloatBits(1.0f)},  // D3DRS_POINTSIZE
    {155, FloatBits(1.0f)},  // D3DRS_POINTSIZE_MIN
    {158, FloatBits(1.0f)},  // D3DRS_POINTSCALE_A
    {161, TRUE},             // D3DRS_MULTISAMPLEANTIALIAS
    {162, 0xFFFFFFFF},       // D3DRS_MULTISAMPLEMASK
    {166, FloatBits(64.0f)}, // D3DRS_POINTSIZE_MAX
    {D3DRS_COLORWRITEENABLE, 0xF},
    {D3DRS_BLENDOP, 1},      // D3DBLENDOP_ADD
    {172, 3},                // D3DRS_POSITIONDEGREE: D3DDEGREE_CUBIC
    {173, 1},                // D3DRS_NORMALDEGREE: D3DDEGREE_LINEAR
    {178, FloatBits(1.0f)},  // D3DRS_MINTESSELLATIONLEVEL
    {179, FloatBits(1.0f)},  // D3DRS_MAXTESSELLATIONLEVEL
    {182, FloatBits(1.0f)},  // D3DRS_ADAPTIVETESS_Z
    {186, 1},                // D3DRS_CCW_STENCILFAIL
    {187, 1},                // D3DRS_CCW_STENCILZFAIL
    {188, 1},                // D3DRS_CCW_STENCILPASS
    {189, D3DCMP_ALWAYS},    // D3DRS_CCW_STENCILFUNC
    {190, 0xF},              // D3DRS_COLORWRITEENABLE1
    {191, 0xF},              // D3DRS_COLORWRITEENABLE2
    {192, 0xF},              // D3DRS_COLORWRITEENABLE3
    {193, 0xFFFFFFFF},       // D3DRS_BLENDFACTOR
    {207, D3DBLEND_ONE},     // D3DRS_SRCBLENDALPHA
    {208, D3DBLEND_ZERO},    // D3DRS_DESTBLENDALPHA
    {209, 1},                // D3DRS_BLENDOPALPHA: D3DBLENDOP_ADD
};

// Render state numbers that Direct3D 9 defines (the enumeration has gaps).
bool IsRenderState(DWORD state) {
  // Keeps the lookup below inside the table: 209 passes, 210 does not. The number is unsigned, so
  // a negative value cast to a state is huge and fails here too.
  if (state >= DWORD(kRenderStateCount)) return false;
  // The lambda runs once, on the first call that gets this far; later calls reuse the finished
  // table.
  static const bool* known = [] {
    // Static, because the lambda returns a pointer to it that must outlive the lambda's own run.
    static bool table[kRenderStateCount] = {};
    // Numbers missing here are refused by both SetRenderState and GetRenderState, for example 10
    // to 13, 17, 18 and 21. A number added here must be below kRenderStateCount, since it indexes
    // the table.
    const int defined[] = {7,   8,   9,   14,  15,  16,  19,  20,  22,  23,  24,  25,  26,  27,  28,  29,  34,
                           35,  36,  37,  38,  48,  52,  53,  54,  55,  56,  57,  58,  59,  60,  128, 129, 130,
                           131, 132, 133, 134, 135, 136, 137, 139, 140, 141, 142, 143, 145, 146, 147, 148, 151,
                           152, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 165, 166, 167, 168, 170, 171,
                           172, 173, 174, 175, 176, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188, 189,
                           190, 191, 192, 193, 194, 195, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207, 208,
                           209};
    for (int state : defined) table[state] = true;
    return table;
  }();
  return known[state];
}

// Accepts 1 to 13. D3DSAMP_ADDRESSU is 1, so type 0 is refused and column 0 of samplerStates stays
// unused.
bool IsSamplerState(DWORD type) { return type >= D3DSAMP_ADDRESSU && type < DWORD(kSamplerStateCount); }

// Moves a binding from one object to another: the new one is held before the old one is let go.
template <typename Object>
void Rebind(Object*& slot, Object* next) {
  // Setting the object that is already bound, or null over null, leaves the binding counts alone.
  if (slot == next) return;
  if (next != nullptr) next->Bind();
  // The slot is switched before the old object is let go, so whatever Unbind does, state_ no
  // longer points at that object.
  Object* previous = slot;
  slot = next;
  if (previous != nullptr) previous->Unbind();
}

// Hands a bound object back to the application with a new reference, as Direct3D 9's Get calls do.
template <typename Interface, typename Object>
void HandOut(Object* object, Interface** out) {
  // With nothing bound, the caller receives null and no reference is taken; the Get call still
  // succeeds. Otherwise the caller owns one reference and has to Release it.
  if (object != nullptr) object->AddReference();
  *out = object;
}

// Writes whole registers of four values into one of the constant arrays; total, start and count
// are in registers, not in single values. The range is accepted or refused as a whole, so a call
// that runs past the end writes nothing.
template <typename Value>
HRESULT CopyRegisters(const char* call, Value (*registers)[4], UINT total, UINT start, const Value* data, UINT count) {
  // An empty update succeeds before anything else is looked at, even with null data or a start
  // beyond the last register.
  if (count == 0) return D3D_OK;
  if (data == nullptr) return Fail(D3DERR_INVALIDCALL, std::string(call) + ": null data");
  // The first test keeps total - start from wrapping below zero. Comparing count with that
  // difference also avoids the overflow of start + count: with total 16, start 14 and count
  // 0xFFFFFFFF the sum would wrap to 13 and seem to fit, while the difference of 2 refuses it.
  if (start >= total || count > total - start) return Fail(D3DERR_INVALIDCALL, std::string(call) + ": registers out of range");
  // The registers lie one after another in memory, so a single copy does it: two float registers
  // are 2 * 4 * 4 = 32 bytes, beginning at registers[start].
  std::memcpy(registers[start], data, size_t(count) * 4 * sizeof(Value));
  return D3D_OK;
}

// The reverse of CopyRegisters, with the same checks in the same order. When it fails, or when
// count is 0, the caller's memory is left untouched.
template <typename Value>
HRESULT ReadRegisters(const char* call, const Value (*registers)[4], UINT total, UINT start, Value* data, UINT count) {
  if (count == 0) return D3D_OK;
  if (data == nullptr) return Fail(D3DERR_INVALIDCALL, std::string(call) + ": null data");
  // Same wrap-free range test as in CopyRegisters; here it prevents reading past the end of the
  // array.
  if (start >= total || count > total - start) return Fail(D3DERR_INVALIDCALL, std::string(call) + ": registers out of range");
  std::memcpy(data, registers[start], size_t(count) * 4 * sizeof(Value));
  return D3D_OK;
}

// Boolean registers hold one value each, so count is a number of single BOOLs here and not of
// groups of four. The vertex and pixel banks have the same size, which is why no total is passed.
HRESULT CopyBools(const char* call, int* registers, UINT start, const BOOL* data, UINT count) {
  if (count == 0) return D3D_OK;
  if (data == nullptr) return Fail(D3DERR_INVALIDCALL, std::string(call) + ": null data");
  // Start is tested first so that the subtraction cannot wrap; a range ending exactly at
  // kBoolConstants is accepted.
  if (start >= UINT(raster::kBoolConstants) || count > UINT(raster::kBoolConstants) - start)
    return Fail(D3DERR_INVALIDCALL, std::string(call) + ": registers out of range");
  // Any non-zero input is stored as TRUE, so a register set to 5 reads back as 1.
  for (UINT i = 0; i < count; ++i) registers[start + i] = data[i] != 0 ? TRUE : FALSE;
  return D3D_OK;
}

// Mirrors CopyBools. Registers that were not set since creation read as 0, the initial value in
// DeviceState.
HRESULT ReadBools(const char* call, const int* registers, UINT start, BOOL* data, UINT count) {
  if (count == 0) return D3D_OK;
  if (data == nullptr) return Fail(D3DERR_INVALIDCALL, std::string(call) + ": null data");
  if (start >= UINT(raster::kBoolConstants) || count > UINT(raster::kBoolConstants) - start)
    return Fail(D3DERR_INVALIDCALL, std::string(call) + ": registers out of range");
  for (UINT i = 0; i < count; ++i) data[i] = registers[start + i];
  return D3D_OK;
}

}  // namespace

// Packs the two separate number ranges into one dense array index: 0 to 15 stay as they are, 256
// becomes 16, 257 becomes 17 and 260 becomes 20, the last of the kSamplerSlots entries. Callers
// must test for a negative result before indexing.
int SamplerSlot(DWORD sampler) {
  if (sampler < 16) return int(sampler);
  if (sampler >= 256 && sampler <= 260) return int(sampler - 256 + 16);  // D3DDMAPSAMPLER, D3DVERTEXTEXTURESAMPLER0..3
  // Reached for 16 to 255 and for anything above 260.
  return -1;
}

// Writes the non-zero defaults over a DeviceState that is still zeroed. It is not a full reset: on
// a state already in use, render states outside the table would keep their values, and bindings
// and shader constants are not touched.
void Device::SetDefaultState() {
  DeviceState& s = state_;
  for (const InitialState& initial : kInitialRenderStates) s.renderStates[initial.state] = initial.value;
  // Depth testing starts enabled only when the application asked for an automatic depth buffer.
  s.renderStates[D3DRS_ZENABLE] = present_.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
  // The same defaults go to all slots, including the displacement map and vertex texture samplers.
  // The types not assigned here, D3DSAMP_ELEMENTINDEX and D3DSAMP_DMAPOFFSET, keep their initial
  // zero.
  for (auto& sampler : s.samplerStates) {
    sampler[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
    sampler[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
    sampler[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    sampler[D3DSAMP_BORDERCOLOR] = 0;
    sampler[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
    sampler[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    // Mipmapping starts switched off, so a texture's smaller levels stay unused until the
    // application picks a mip filter.
    sampler[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    sampler[D3DSAMP_MIPMAPLODBIAS] = 0;
    sampler[D3DSAMP_MAXMIPLEVEL] = 0;
    sampler[D3DSAMP_MAXANISOTROPY] = 1;
    sampler[D3DSAMP_SRGBTEXTURE] = 0;
  }
  // Covers the whole back buffer with the full depth range, so present_ must already hold the
  // final back buffer size and not a zero that still stands for a default.
  s.viewport = {0, 0, present_.BackBufferWidth, present_.BackBufferHeight, 0.0f, 1.0f};
}

// Checks the state number but not the value, which is stored as given; an odd blend or compare
// value is accepted here and read back unchanged.
HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  // Recording comes before any check, so refused calls appear in the journal as well.
  journal::Record("IDirect3DDevice9::SetRenderState", state, value);
  // An injected failure takes precedence over the argument checks and looks to the application
  // like an ordinary D3DERR_INVALIDCALL.
  if (journal::ShouldFail("IDirect3DDevice9::SetRenderState"))
    return Fail(D3DERR_INVALIDCALL, "SetRenderState: failure injected by the fault plan");
  // Also protects the array access on the next line, as the enumeration type does not limit the
  // numbers a caller can pass.
  if (!IsRenderState(state)) return Fail(D3DERR_INVALIDCALL, "SetRenderState: unknown render state");
  state_.renderStates[state] = value;
  return D3D_OK;
}

// Reads back the raw DWORD, so float states come out as bits. On failure *value is not written.
HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  // The journal is given the out pointer, since the value has not been read yet.
  journal::Record("IDirect3DDevice9::GetRenderState", state, value);
  if (journal::ShouldFail("IDirect3DDevice9::GetRenderState"))
    return Fail(D3DERR_INVALIDCALL, "GetRenderState: failure injected by the fault plan");
  if (value == nullptr) return Fail(D3DERR_INVALIDCALL, "GetRenderState: null out pointer");
  if (!IsRenderState(state)) return Fail(D3DERR_INVALIDCALL, "GetRenderState: unknown render state");
  *value = state_.renderStates[state];
  return D3D_OK;
}

// Like SetRenderState, this checks the numbers but not the value. The sampler number goes through
// SamplerSlot, so settings for sampler 257 land in row 17.
HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  journal::Record("IDirect3DDevice9::SetSamplerState", sampler, type, value);
  if (journal::ShouldFail("IDirect3DDevice9::SetSamplerState"))
    return Fail(D3DERR_INVALIDCALL, "SetSamplerState: failure injected by the fault plan");
  const int slot = SamplerSlot(sampler);
  // Must come before the array access, where -1 would address memory in front of the table.
  if (slot < 0) return Fail(D3DERR_INVALIDCALL, "SetSamplerState: no such sampler");
  if (!IsSamplerState(type)) return Fail(D3DERR_INVALIDCALL, "SetSamplerState: unknown sampler state");
  state_.samplerStates[slot][type] = value;
  return D3D_OK;
}

// Uses the same slot mapping as SetSamplerState, so a value set under a sampler number is found
// again under that number. On failure *value keeps its old content.
HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
  journal::Record("IDirect3DDevice9::GetSamplerState", sampler, type, value);
  if (journal::ShouldFail("IDirect3DDevice9::GetSamplerState"))
    return Fail(D3DERR_INVALIDCALL, "GetSamplerState: failure injected by the fault plan");
  if (value == nullptr) return Fail(D3DERR_INVALIDCALL, "GetSamplerState: null out pointer");
  const int slot = SamplerSlot(sampler);
  if (slot < 0) return Fail(D3DERR_INVALIDCALL, "GetSamplerState: no such sampler");
  if (!IsSamplerState(type)) return Fail(D3DERR_INVALIDCALL, "GetSamplerState: unknown sampler state");
  *value = state_.samplerStates[slot][type];
  return D3D_OK;
}

// Takes the new viewport only as a whole: if any check fails, the previous one stays in force.
HRESULT Device::SetViewport(const D3DVIEWPORT9* viewport) {
  // The fields can be recorded only when there is a structure to read. A null viewport is still
  // journaled and is refused further down, after the fault plan has had its turn.
  if (viewport != nullptr) {
    journal::Record("IDirect3DDevice9::SetViewport", viewport->X, viewport->Y,
                    viewport->Width, viewport->Height, viewport->MinZ, viewport->MaxZ);
  } else {
    journal::Record("IDirect3DDevice9::SetViewport", nullptr);
  }
  if (journal::ShouldFail("IDirect3DDevice9::SetViewport"))
    return Fail(D3DERR_INVALIDCALL, "SetViewport: failure injected by the fault plan");
  if (viewport == nullptr) return Fail(D3DERR_INVALIDCALL, "SetViewport: null viewport");
  const D3DVIEWPORT9& v = *viewport;
  // The sums are made in 64 bits because they could wrap in 32: X = 0xFFFFFFFF with Width = 2
  // gives 4294967297 here, but would wrap to 1 and pass the test below.
  const uint64_t right = uint64_t(v.X) + v.Width;
  const uint64_t bottom = uint64_t(v.Y) + v.Height;
  // Touching the edge is allowed: in a back buffer 640 wide, X = 320 with Width = 320 ends at 640
  // and passes, while Width = 321 is refused.
  if (v.Width == 0 || v.Height == 0 || right > present_.BackBufferWidth || bottom > present_.BackBufferHeight)
    return Fail(D3DERR_INVALIDCALL, "SetViewport: the viewport is empty or leaves the back buffer");
  // Written as a negated "inside" test so that NaN is refused too, because every comparison with
  // NaN is false. MinZ may be greater than MaxZ; the two are not compared with each other.
  if (!(v.MinZ >= 0.0f && v.MinZ <= 1.0f && v.MaxZ >= 0.0f && v.MaxZ <= 1.0f))
    return Fail(D3DERR_INVALIDCALL, "SetViewport: depth range outside [0, 1]");
  state_.viewport = v;
  return D3D_OK;
}

// Before the first successful SetViewport this returns the full back buffer area from
// SetDefaultState.
HRESULT Device::GetViewport(D3DVIEWPORT9* viewport) {
  journal::Record("IDirect3DDevice9::GetViewport", viewport);
  if (journal::ShouldFail("IDirect3DDevice9::GetViewport"))
    return Fail(D3DERR_INVALIDCALL, "GetViewport: failure injected by the fault plan");
  if (viewport == nullptr) return Fail(D3DERR_INVALIDCALL, "GetViewport: null out pointer");
  *viewport = state_.viewport;
  return D3D_OK;
}

// --- Bound objects ---------------------------------------------------------------------------------

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
  journal::Record("IDirect3DDevice9::SetVertexDeclaration", declaration);
  if (journal::ShouldFail("IDirect3DDevice9::SetVertexDeclaration"))
    return Fail(D3DERR_INVALIDCALL, "SetVertexDeclaration: failure injected by the fault plan");
  // The cast gives null both for a null argument and for an object that is not this platform's own
  // class. The next test tells them apart: null is a valid request to unbind, a foreign object is
  // an error.
  auto* object = dynamic_cast<VertexDeclaration*>(declaration);
  if (declaration != nullptr && (object == nullptr || !object->BelongsTo(this)))
    return Fail(D3DERR_INVALIDCALL, "SetVertexDeclaration: not a live declaration of this device");
  // With a null object this clears the slot and lets the old declaration go.
  Rebind(state_.declaration, object);
  return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** declaration) {
  journal::Record("IDirect3DDevice9::GetVertexDeclaration", declaration);
  if (journal::ShouldFail("IDirect3DDevice9::GetVertexDeclaration"))
    return Fail(D3DERR_INVALIDCALL, "GetVertexDeclaration: failure injected by the fault plan");
  if (declaration == nullptr) return Fail(D3DERR_INVALIDCALL, "GetVertexDeclaration: null out pointer");
  // Success with a null result means that no declaration is bound.
  HandOut(state_.declaration, declaration);
  return D3D_OK;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* shader) {
  journal::Record("IDirect3DDevice9::SetVertexShader", shader);
  if (journal::ShouldFail("IDirect3DDevice9::SetVertexShader"))
    return Fail(D3DERR_INVALIDCALL, "SetVertexShader: failure injected by the fault plan");
  auto* object = dynamic_cast<VertexShader*>(shader);
  // BelongsTo keeps out shaders made by another device. It is asked only after the cast has
  // succeeded, since object is null otherwise.
  if (shader != nullptr && (object == nullptr || !object->BelongsTo(this)))
    return Fail(D3DERR_INVALIDCALL, "SetVertexShader: not a live vertex shader of this device");
  // The shader is not compared with the bound pixel shader here, so an application may change the
  // two in either order.
  Rebind(state_.vertexShader, object);
  return D3D_OK;
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** shader) {
  journal::Record("IDirect3DDevice9::GetVertexShader", shader);
  if (journal::ShouldFail("IDirect3DDevice9::GetVertexShader"))
    return Fail(D3DERR_INVALIDCALL, "GetVertexShader: failure injected by the fault plan");
  if (shader == nullptr) return Fail(D3DERR_INVALIDCALL, "GetVertexShader: null out pointer");
  HandOut(state_.vertexShader, shader);
  return D3D_OK;
}

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* shader) {
  journal::Record("IDirect3DDevice9::SetPixelShader", shader);
  if (journal::ShouldFail("IDirect3DDevice9::SetPixelShader"))
    return Fail(D3DERR_INVALIDCALL, "SetPixelShader: failure injected by the fault plan");
  auto* object = dynamic_cast<PixelShader*>(shader);
  if (shader != nullptr && (object == nullptr || !object->BelongsTo(this)))
    return Fail(D3DERR_INVALIDCALL, "SetPixelShader: not a live pixel shader of this device");
  // Replaces the pixel shader alone; the pixel constants live in state_, not in the shader, and
  // keep their values.
  Rebind(state_.pixelShader, object);
  return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** shader) {
  journal::Record("IDirect3DDevice9::GetPixelShader", shader);
  if (journal::ShouldFail("IDirect3DDevice9::GetPixelShader"))
    return Fail(D3DERR_INVALIDCALL, "GetPixelShader: failure injected by the fault plan");
  if (shader == nullptr) return Fail(D3DERR_INVALIDCALL, "GetPixelShader: null out pointer");
  HandOut(state_.pixelShader, shader);
  return D3D_OK;
}

HRESULT Device::SetStreamSource(UINT streamNumber, IDirect3DVertexBuffer9* streamData, UINT offsetInBytes,
                                UINT stride) {
  journal::Record("IDirect3DDevice9::SetStreamSource", streamNumber, streamData,
                  offsetInBytes, stride);
  if (journal::ShouldFail("IDirect3DDevice9::SetStreamSource"))
    return Fail(D3DERR_INVALIDCALL, "SetStreamSource: failure injected by the fault plan");
  // Guards the index into streams, and comes before the other arguments are looked at.
  if (streamNumber >= UINT(raster::kMaxStreams)) return Fail(D3DERR_INVALIDCALL, "SetStreamSource: no such stream");
  auto* object = dynamic_cast<VertexBuffer*>(streamData);
  if (streamData != nullptr && (object == nullptr || !object->BelongsTo(this)))
    return Fail(D3DERR_INVALIDCALL, "SetStreamSource: not a live vertex buffer of this device");
  // Offset 8 passes, 6 does not. This check has to precede the Rebind, otherwise a refused call
  // would already have changed the buffer.
  if (offsetInBytes % 4 != 0) return Fail(D3DERR_INVALIDCALL, "SetStreamSource: offset not a multiple of 4");
  StreamBinding& stream = state_.streams[streamNumber];
  Rebind(stream.buffer, object);
  // Stored even when Rebind had nothing to do, so an application can move to another offset or
  // stride within the same buffer. Neither is compared here with the buffer's length or the vertex
  // declaration.
  stream.offset = offsetInBytes;
  stream.stride = stride;
  return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* indexData) {
  journal::Record("IDirect3DDevice9::SetIndices", indexData);
  if (journal::ShouldFail("IDirect3DDevice9::SetIndices"))
    return Fail(D3DERR_INVALIDCALL, "SetIndices: failure injected by the fault plan");
  auto* object = dynamic_cast<IndexBuffer*>(indexData);
  if (indexData != nullptr && (object == nullptr || !object->BelongsTo(this)))
    return Fail(D3DERR_INVALIDCALL, "SetIndices: not a live index buffer of this device");
  // No start position is kept with the index buffer; the draw call brings it as startIndex.
  Rebind(state_.indices, object);
  return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
  journal::Record("IDirect3DDevice9::SetTexture", stage, texture);
  if (journal::ShouldFail("IDirect3DDevice9::SetTexture"))
    return Fail(D3DERR_INVALIDCALL, "SetTexture: failure injected by the fault plan");
  const int slot = SamplerSlot(stage);
  if (slot < 0) return Fail(D3DERR_INVALIDCALL, "SetTexture: no such sampler");
  auto* object = dynamic_cast<Texture*>(texture);
  if (texture != nullptr && (object == nullptr || !object->BelongsTo(this)))
    return Fail(D3DERR_INVALIDCALL, "SetTexture: not a live texture of this device");
  // Binding is counted per slot: a texture set on two samplers is bound twice, and clearing one of
  // them leaves the other binding in place.
  Rebind(state_.textures[slot], object);
  return D3D_OK;
}

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
  journal::Record("IDirect3DDevice9::GetTexture", stage, texture);
  if (journal::ShouldFail("IDirect3DDevice9::GetTexture"))
    return Fail(D3DERR_INVALIDCALL, "GetTexture: failure injected by the fault plan");
  if (texture == nullptr) return Fail(D3DERR_INVALIDCALL, "GetTexture: null out pointer");
  const int slot = SamplerSlot(stage);
  // An unknown sampler also clears the out pointer, unlike the earlier failure paths of this
  // method, which leave it unwritten.
  if (slot < 0) {
    *texture = nullptr;
    return Fail(D3DERR_INVALIDCALL, "GetTexture: no such sampler");
  }
  // HandOut fills a pointer of the derived interface, which is then converted to the base
  // interface that the caller asked for. The reference it adds passes to the caller.
  IDirect3DTexture9* bound = nullptr;
  HandOut(state_.textures[slot], &bound);
  *texture = bound;
  return D3D_OK;
}

// --- Shader constants ------------------------------------------------------------------------------

HRESULT Device::SetVertexShaderConstantF(UINT startRegister, const float* data, UINT count) {
  journal::Record("IDirect3DDevice9::SetVertexShaderConstantF", startRegister, data, count);
  if (journal::ShouldFail("IDirect3DDevice9::SetVertexShaderConstantF"))
    return Fail(D3DERR_INVALIDCALL, "SetVertexShaderConstantF: failure injected by the fault plan");
  // The values are copied, so the caller may reuse its memory at once. With startRegister 4 and
  // count 2, eight floats go to registers 4 and 5.
  return CopyRegisters("SetVertexShaderConstantF", state_.vertexFloats, raster::kVertexFloatConstants, startRegister,
                       data, count);
}

HRESULT Device::GetVertexShaderConstantF(UINT startRegister, float* data, UINT count) {
  journal::Record("IDirect3DDevice9::GetVertexShaderConstantF", startRegister, data, count);
  if (journal::ShouldFail("IDirect3DDevice9::GetVertexShaderConstantF"))
    return Fail(D3DERR_INVALIDCALL, "GetVertexShaderConstantF: failure injected by the fault plan");
  // The caller's array must have room for four floats per register, 4 * count in all.
  return ReadRegisters<float>("GetVertexShaderConstantF", state_.vertexFloats, raster::kVertexFloatConstants,
                              startRegister, data, count);
}

HRESULT Device::SetVertexShaderConstantI(UINT startRegister, const int* data, UINT count) {
  journal::Record("IDirect3DDevice9::SetVertexShaderConstantI", startRegister, data, count);
  if (journal::ShouldFail("IDirect3DDevice9::SetVertexShaderConstantI"))
    return Fail(D3DERR_INVALIDCALL, "SetVertexShaderConstantI: failure injected by the fault plan");
  // Integer registers are a bank of their own: integer register 0 and float register 0 are
  // different storage.
  return CopyRegisters("SetVertexShaderConstantI", state_.vertexInts, raster::kIntConstants, startRegister, data, count);
}

HRESULT Device::GetVertexShaderConstantI(UINT startRegister, int* data, UINT count) {
  journal::Record("IDirect3DDevice9::GetVertexShaderConstantI", startRegister, data, count);
  if (journal::ShouldFail("IDirect3DDevice9::GetVertexShaderConstantI"))
    return Fail(D3DERR_INVALIDCALL, "GetVertexShaderConstantI: failure injected by the fault plan");
  return ReadRegisters<int>("GetVertexShaderConstantI", state_.vertexInts, raster::kIntConstants, startRegister, data,
                            count);
}

HRESULT Device::SetVertexShaderConstantB(UINT startRegister, const BOOL* data, UINT count) {
  journal::Record("IDirect3DDevice9::SetVertexShaderConstantB", startRegister, data, count);
  if (journal::ShouldFail("IDirect3DDevice9::SetVertexShaderConstantB"))
    return Fail(D3DERR_INVALIDCALL, "SetVertexShaderConstantB: failure injected by the fault plan");
  // One BOOL is read per register, so count 3 reads three values and not twelve.
  return CopyBools("SetVertexShaderConstantB", state_.vertexBools, startRegister, data, count);
}

HRESULT Device::GetVertexShaderConstantB(UINT startRegister, BOOL* data, UINT count) {
  journal::Record("IDirect3DDevice9::GetVertexShaderConstantB", startRegister, data, count);
  if (journal::ShouldFail("IDirect3DDevice9::GetVertexShaderConstantB"))
    return Fail(D3DERR_INVALIDCALL, "GetVertexShaderConstantB: failure injected by the fault plan");
  // Returns the normalized 0 or 1 that CopyBools stored, not the exact number the application
  // passed.
  return ReadBools("GetVertexShaderConstantB", state_.vertexBools, startRegister, data, count);
}

HRESULT Device::SetPixelShaderConstantF(UINT startRegister, const float* data, UINT count) {
  journal::Record("IDirect3DDevice9::SetPixelShaderConstantF", startRegister, data, count);
  if (journal::ShouldFail("IDirect3DDevice9::SetPixelShaderConstantF"))
    return Fail(D3DERR_INVALIDCALL, "SetPixelShaderConstantF: failure injected by the fault plan");
  // The limit is the pixel bank's own constant, separate from the vertex one, so each range check
  // has to be given the size of the array it goes with.
  return CopyRegisters("SetPixelShaderConstantF", state_.pixelFloats, raster::kPixelFloatConstants, startRegister, data,
                       count);
}

HRESULT Device::GetPixelShaderConstantF(UINT startRegister, float* data, UINT count) {
  journal::Record("IDirect3DDevice9::GetPixelShaderConstantF", startRegister, data, count);
  if (journal::ShouldFail("IDirect3DDevice9::GetPixelShaderConstantF"))
    return Fail(D3DERR_INVALIDCALL, "GetPixelShaderConstantF: failure injected by the fault plan");
  return ReadRegisters<float>("GetPixelShaderConstantF", state_.pixelFloats, raster::kPixelFloatConstants,
                              startRegister, data, count);
}

HRESULT Device::SetPixelShaderConstantI(UINT startRegister, const int* data, UINT count) {
  journal::Record("IDirect3DDevice9::SetPixelShaderConstantI", startRegister, data, count);
  if (journal::ShouldFail("IDirect3DDevice9::SetPixelShaderConstantI"))
    return Fail(D3DERR_INVALIDCALL, "SetPixelShaderConstantI: failure injected by the fault plan");
  // The limit is shared with the vertex integers, but the storage is not: setting a pixel register
  // leaves the vertex register of the same number alone.
  return CopyRegisters("SetPixelShaderConstantI", state_.pixelInts, raster::kIntConstants, startRegister, data, count);
}

HRESULT Device::GetPixelShaderConstantI(UINT startRegister, int* data, UINT count) {
  journal::Record("IDirect3DDevice9::GetPixelShaderConstantI", startRegister, data, count);
  if (journal::ShouldFail("IDirect3DDevice9::GetPixelShaderConstantI"))
    return Fail(D3DERR_INVALIDCALL, "GetPixelShaderConstantI: failure injected by the fault plan");
  return ReadRegisters<int>("GetPixelShaderConstantI", state_.pixelInts, raster::kIntConstants, startRegister, data,
                            count);
}

HRESULT Device::SetPixelShaderConstantB(UINT startRegister, const BOOL* data, UINT count) {
  journal::Record("IDirect3DDevice9::SetPixelShaderConstantB", startRegister, data, count);
  if (journal::ShouldFail("IDirect3DDevice9::SetPixelShaderConstantB"))
    return Fail(D3DERR_INVALIDCALL, "SetPixelShaderConstantB: failure injected by the fault plan");
  // Follows the same rules as the vertex booleans, in the separate pixelBools array.
  return CopyBools("SetPixelShaderConstantB", state_.pixelBools, startRegister, data, count);
}

HRESULT Device::GetPixelShaderConstantB(UINT startRegister, BOOL* data, UINT count) {
  journal::Record("IDirect3DDevice9::GetPixelShaderConstantB", startRegister, data, count);
  if (journal::ShouldFail("IDirect3DDevice9::GetPixelShaderConstantB"))
    return Fail(D3DERR_INVALIDCALL, "GetPixelShaderConstantB: failure injected by the fault plan");
  // On a bad range or null pointer nothing is written to data, so the caller has to check the
  // result before using it.
  return ReadBools("GetPixelShaderConstantB", state_.pixelBools, startRegister, data, count);
}

}  // namespace platform::d3d9
