// Interface and device: creation and its failures, reference counts, initial states, viewport, scene
// bracket and Clear.
#include <cstring>

#include "DeviceFixture.h"

namespace {

// Exercises the Direct3D 9 interface and device through their public calls, and uses the journal
// and back buffer reads to see what a return code cannot show. Tests on DeviceTest start with a
// reset journal and a fresh interface. A device that such a test stores in the fixture's member is
// released by TearDown, so tests that release it themselves must null the member. The two plain
// tests of Direct3DCreate9 have no fixture and do their own Reset, Release and Stop. Several tests
// read reference counts to prove that failed or finished calls left nothing holding the device or
// the interface.
TEST(Direct3DCreate9Test, OnlyVersion32Succeeds) {
  platform::journal::Reset();
  // 31 and 33 sit on either side of the accepted 32, so the version must match exactly. 0x900 is
  // the value of DIRECT3D_VERSION, which is easily passed in place of D3D_SDK_VERSION.
  for (UINT version : {0u, 31u, 33u, 0x900u}) EXPECT_EQ(Direct3DCreate9(version), nullptr) << version;
  IDirect3D9* direct3D = Direct3DCreate9(32);
  ASSERT_NE(direct3D, nullptr);
  EXPECT_EQ(direct3D->GetAdapterCount(), 1u);
  EXPECT_EQ(direct3D->Release(), 0u);
  platform::journal::Stop();
}

TEST(Direct3DCreate9Test, FaultPlanMakesItReturnNull) {
  platform::journal::Reset();
  // Without a call number the plan hits the next call and is then used up, which the second
  // creation below shows by succeeding.
  platform::journal::FailCall("Direct3DCreate9");
  EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION), nullptr);
  IDirect3D9* second = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(second, nullptr);
  second->Release();
  // A call made to fail is journalled like one that succeeds, hence two lines for one interface.
  EXPECT_EQ(platform::journal::LinesOf("Direct3DCreate9").size(), 2u);
  platform::journal::Stop();
}

TEST_F(DeviceTest, CreationParametersAreKept) {
  // Each value names exactly one kind of vertex processing. The last also carries an unrelated
  // flag, so the whole word has to come back and not just the processing bits.
  for (DWORD flags : {DWORD(D3DCREATE_HARDWARE_VERTEXPROCESSING), DWORD(D3DCREATE_SOFTWARE_VERTEXPROCESSING),
                      DWORD(D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_MULTITHREADED)}) {
    D3DPRESENT_PARAMETERS p = WindowedParameters(8, 8);
    // A local pointer, so that each pass owns its device and TearDown finds the fixture's member
    // still null.
    IDirect3DDevice9* created = nullptr;
    ASSERT_EQ(direct3D->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), flags, &p, &created), D3D_OK);
    D3DDEVICE_CREATION_PARAMETERS parameters = {};
    ASSERT_EQ(created->GetCreationParameters(&parameters), D3D_OK);
    EXPECT_EQ(parameters.BehaviorFlags, flags);
    EXPECT_EQ(parameters.AdapterOrdinal, 0u);
    EXPECT_EQ(parameters.DeviceType, D3DDEVTYPE_HAL);
    EXPECT_EQ(parameters.hFocusWindow, FakeWindow());
    // Zero means the caller's reference was the last one: reading the creation parameters left
    // none behind.
    EXPECT_EQ(created->Release(), 0u);
  }
}

// A windowed device may leave the format and the count open. CreateDevice writes its choices back
// into the caller's structure, so the test reads them from p after the call.
TEST_F(DeviceTest, WindowedUnknownFormatBecomesX8R8G8B8AndCountOne) {
  D3DPRESENT_PARAMETERS p = WindowedParameters(8, 4);
  p.BackBufferFormat = D3DFMT_UNKNOWN;
  p.BackBufferCount = 0;
  ASSERT_EQ(direct3D->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device),
            D3D_OK);
  EXPECT_EQ(p.BackBufferFormat, D3DFMT_X8R8G8B8);
  EXPECT_EQ(p.BackBufferCount, 1u);
  // The picture shows the size really allocated. Width and height differ, so swapping them would
  // be noticed.
  platform::d3d9::Picture back;
  ASSERT_TRUE(platform::d3d9::ReadBackBuffer(device, back));
  EXPECT_EQ(back.width, 8);
  EXPECT_EQ(back.height, 4);
}

TEST_F(DeviceTest, FullScreenTakesTheGivenSize) {
  D3DPRESENT_PARAMETERS p = WindowedParameters(1920, 1080);
  p.Windowed = FALSE;
  ASSERT_EQ(direct3D->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device),
            D3D_OK);
  // A new device's viewport covers its whole back buffer, which gives the size without reading
  // back 1920 by 1080 pixels.
  D3DVIEWPORT9 viewport = {};
  ASSERT_EQ(device->GetViewport(&viewport), D3D_OK);
  EXPECT_EQ(viewport.Width, 1920u);
  EXPECT_EQ(viewport.Height, 1080u);
}

// Each row changes one thing of a valid creation and names the code Direct3D 9 answers with.
struct BadCreation {
  // Printed with a failed expectation, since all rows share the same two checks.
  const char* what;
  // Every argument comes by reference so that a row can spoil whichever it needs. The lambdas
  // capture nothing, which lets them convert to this plain function pointer.
  void (*change)(UINT& adapter, D3DDEVTYPE& type, HWND& focus, DWORD& flags, D3DPRESENT_PARAMETERS& p);
  HRESULT expected;
};

// A row should break a single rule, otherwise the expected code could come from another check.
// D3DERR_NOTAVAILABLE is for well-formed requests that this device does not offer: the reference
// type, the D24S8 depth format and a width of 100000. The other rows break a rule of the call
// itself and expect D3DERR_INVALIDCALL.
const BadCreation kBadCreations[] = {
    {"second adapter", [](UINT& a, D3DDEVTYPE&, HWND&, DWORD&, D3DPRESENT_PARAMETERS&) { a = 1; }, D3DERR_INVALIDCALL},
    {"reference device", [](UINT&, D3DDEVTYPE& t, HWND&, DWORD&, D3DPRESENT_PARAMETERS&) { t = D3DDEVTYPE_REF; },
     D3DERR_NOTAVAILABLE},
    {"no vertex processing", [](UINT&, D3DDEVTYPE&, HWND&, DWORD& f, D3DPRESENT_PARAMETERS&) { f = 0; },
     D3DERR_INVALIDCALL},
    {"two vertex processings",
     [](UINT&, D3DDEVTYPE&, HWND&, DWORD& f, D3DPRESENT_PARAMETERS&) {
       // Hardware, software and mixed processing exclude each other; a creation has to name
       // exactly one.
       f = D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_SOFTWARE_VERTEXPROCESSING;
     },
     D3DERR_INVALIDCALL},
    {"pure software device",
     [](UINT&, D3DDEVTYPE&, HWND&, DWORD& f, D3DPRESENT_PARAMETERS&) {
       // A pure device is an addition to hardware vertex processing and cannot go with software
       // processing.
       f = D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE;
     },
     D3DERR_INVALIDCALL},
    {"no window at all",
     [](UINT&, D3DDEVTYPE&, HWND& w, DWORD&, D3DPRESENT_PARAMETERS& p) {
       // Both handles have to go, because either one alone still gives the device a window.
       w = nullptr;
       p.hDeviceWindow = nullptr;
     },
     D3DERR_INVALIDCALL},
    {"back buffer format", [](UINT&, D3DDEVTYPE&, HWND&, DWORD&, D3DPRESENT_PARAMETERS& p) { p.BackBufferFormat = D3DFMT_R5G6B5; },
     D3DERR_INVALIDCALL},
    {"four back buffers", [](UINT&, D3DDEVTYPE&, HWND&, DWORD&, D3DPRESENT_PARAMETERS& p) { p.BackBufferCount = 4; },
     D3DERR_INVALIDCALL},
    {"swap effect", [](UINT&, D3DDEVTYPE&, HWND&, DWORD&, D3DPRESENT_PARAMETERS& p) { p.SwapEffect = D3DSWAPEFFECT(0); },
     D3DERR_INVALIDCALL},
    {"multisampling",
     [](UINT&, D3DDEVTYPE&, HWND&, DWORD&, D3DPRESENT_PARAMETERS& p) { p.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE; },
     D3DERR_INVALIDCALL},
    {"windowed refresh rate",
     [](UINT&, D3DDEVTYPE&, HWND&, DWORD&, D3DPRESENT_PARAMETERS& p) { p.FullScreen_RefreshRateInHz = 60; },
     D3DERR_INVALIDCALL},
    {"full screen without size",
     [](UINT&, D3DDEVTYPE&, HWND&, DWORD&, D3DPRESENT_PARAMETERS& p) {
       // A width of zero is an error only in full screen; a windowed device may take it from its
       // window. The row therefore changes Windowed as well.
       p.Windowed = FALSE;
       p.BackBufferWidth = 0;
     },
     D3DERR_INVALIDCALL},
    {"full screen unknown format",
     [](UINT&, D3DDEVTYPE&, HWND&, DWORD&, D3DPRESENT_PARAMETERS& p) {
       // The unknown format is accepted for a windowed device, as an earlier test checks, so this
       // row must switch to full screen to be wrong.
       p.Windowed = FALSE;
       p.BackBufferFormat = D3DFMT_UNKNOWN;
     },
     D3DERR_INVALIDCALL},
    {"depth format", [](UINT&, D3DDEVTYPE&, HWND&, DWORD&, D3DPRESENT_PARAMETERS& p) { p.AutoDepthStencilFormat = D3DFMT_D24S8; },
     D3DERR_NOTAVAILABLE},
    {"huge back buffer", [](UINT&, D3DDEVTYPE&, HWND&, DWORD&, D3DPRESENT_PARAMETERS& p) { p.BackBufferWidth = 100000; },
     D3DERR_NOTAVAILABLE},
};

TEST_F(DeviceTest, InvalidCreationsFailWithTheRealCode) {
  for (const BadCreation& row : kBadCreations) {
    // The valid arguments are built anew for each row, so one row's change cannot reach the next.
    UINT adapter = D3DADAPTER_DEFAULT;
    D3DDEVTYPE type = D3DDEVTYPE_HAL;
    HWND focus = FakeWindow();
    DWORD flags = D3DCREATE_HARDWARE_VERTEXPROCESSING;
    D3DPRESENT_PARAMETERS p = WindowedParameters(16, 16);
    row.change(adapter, type, focus, flags, p);
    // A non-null start value, never used as a device. The check for null passes only if the
    // failing call itself stores null.
    IDirect3DDevice9* created = reinterpret_cast<IDirect3DDevice9*>(uintptr_t(1));
    EXPECT_EQ(direct3D->CreateDevice(adapter, type, focus, flags, &p, &created), row.expected) << row.what;
    EXPECT_EQ(created, nullptr) << row.what;
  }
  // A failed creation holds nothing: the interface goes at its own single Release.
  EXPECT_EQ(CountOf(direct3D), 1u);
}

TEST_F(DeviceTest, NullArgumentsAreRefused) {
  D3DPRESENT_PARAMETERS p = WindowedParameters(16, 16);
  EXPECT_EQ(direct3D->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(direct3D->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, nullptr, &device),
            D3DERR_INVALIDCALL);
  // The member must stay null here, or TearDown would release a device that was never made.
  EXPECT_EQ(device, nullptr);
}

TEST_F(DeviceTest, FaultPlanFailsCreateDeviceAndIsJournalled) {
  // The name has to be spelled as the journal writes it, interface and method joined by two
  // colons.
  platform::journal::FailCall("IDirect3D9::CreateDevice");
  D3DPRESENT_PARAMETERS p = WindowedParameters(640, 480);
  // A failing HRESULT has its top bit set and is negative as a signed number. The test asks for
  // failure without fixing the code.
  EXPECT_LT(direct3D->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device), 0);
  EXPECT_EQ(device, nullptr);
  // The numbers expected below come from the arguments: 1 is the HAL type, 64 the hardware
  // processing flag, 22 the X8R8G8B8 format, 80 the D16 format, and 0x5150 appears twice, as focus
  // window and as device window.
  const auto lines = platform::journal::LinesOf("IDirect3D9::CreateDevice");
  ASSERT_EQ(lines.size(), 1u);
  // Adapter, type, focus window, flags, then the present parameters field by field.
  EXPECT_NE(lines[0].find("0, 1, 0x5150, 64, 640, 480, 22, 1, 0, 0, 1, 0x5150, 1, 1, 80, 0, 0, 0"), std::string::npos)
      << lines[0];
  // The planned fault is spent, and the interface can still create a device after the failure.
  CreateDevice();
}

TEST_F(DeviceTest, ChildrenHoldTheDeviceAndTheDeviceHoldsTheInterface) {
  CreateDevice();
  // One reference is the fixture's and one the device's.
  EXPECT_EQ(CountOf(direct3D), 2u);
  IDirect3DVertexBuffer9* buffer = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &buffer, nullptr), D3D_OK);
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  // One for the fixture, one for the vertex buffer and one for the texture: a child that the
  // application holds keeps its device alive.
  EXPECT_EQ(CountOf(device), 3u);
  EXPECT_EQ(buffer->AddRef(), 2u);
  EXPECT_EQ(buffer->Release(), 1u);

  IDirect3DDevice9* owner = nullptr;
  ASSERT_EQ(buffer->GetDevice(&owner), D3D_OK);
  EXPECT_EQ(owner, device);
  // GetDevice raised the count from 3 to 4, and this Release brings it back to 3.
  EXPECT_EQ(owner->Release(), 3u);

  IDirect3D9* parent = nullptr;
  ASSERT_EQ(device->GetDirect3D(&parent), D3D_OK);
  EXPECT_EQ(parent, direct3D);
  // GetDirect3D also hands out a reference: 2 became 3 and returns to 2.
  EXPECT_EQ(parent->Release(), 2u);

  // The children go before the device, since the device's count could not reach zero while they
  // hold it.
  EXPECT_EQ(buffer->Release(), 0u);
  EXPECT_EQ(texture->Release(), 0u);
  // The application may release the interface first: the device keeps it alive.
  EXPECT_EQ(direct3D->Release(), 1u);
  // Cleared because the fixture's reference is gone; TearDown would otherwise release it a second
  // time.
  direct3D = nullptr;
  EXPECT_EQ(device->Release(), 0u);
  device = nullptr;
}

TEST_F(DeviceTest, BindingsKeepAReleasedObjectUsableAndGetHandsOutAReference) {
  CreateDevice();
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  // Stage 3 rather than 0, so the lookups below must use the stage they are given.
  ASSERT_EQ(device->SetTexture(3, texture), D3D_OK);
  EXPECT_EQ(CountOf(texture), 1u);  // binding does not change the application's count

  IDirect3DBaseTexture9* bound = nullptr;
  ASSERT_EQ(device->GetTexture(3, &bound), D3D_OK);
  EXPECT_EQ(bound, texture);
  // GetTexture raised the application's count to 2, and this returns it to 1.
  EXPECT_EQ(bound->Release(), 1u);

  // The application's count reaches zero, yet the object must live on, because the stage still
  // uses it. References from bindings are therefore tracked apart from the count that AddRef and
  // Release report.
  EXPECT_EQ(texture->Release(), 0u);
  ASSERT_EQ(device->GetTexture(3, &bound), D3D_OK);  // still bound: Get brings it back
  EXPECT_EQ(bound, texture);
  // Get raised the count from 0 to 1 and this drops it to 0 again, still without ending the
  // object.
  EXPECT_EQ(bound->Release(), 0u);

  // Unbinding removes the last hold, and only now does the texture end.
  ASSERT_EQ(device->SetTexture(3, nullptr), D3D_OK);
  ASSERT_EQ(device->GetTexture(3, &bound), D3D_OK);
  EXPECT_EQ(bound, nullptr);
  // Now freed: a stale pointer is refused instead of touching freed memory.
  EXPECT_EQ(texture->AddRef(), 0u);
  D3DLOCKED_RECT locked;
  EXPECT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetTexture(0, texture), D3DERR_INVALIDCALL);
  // The ended texture no longer holds the device; the fixture's reference is the only one left.
  EXPECT_EQ(CountOf(device), 1u);
}

TEST_F(DeviceTest, InitialStatesAreDirect3DDefaults) {
  CreateDevice();
  const struct {
    D3DRENDERSTATETYPE state;
    DWORD value;
  } renderStates[] = {
      {D3DRS_ZENABLE, D3DZB_TRUE},          {D3DRS_ZWRITEENABLE, TRUE},          {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
      {D3DRS_CULLMODE, D3DCULL_CCW},        {D3DRS_FILLMODE, D3DFILL_SOLID},     {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
      {D3DRS_ALPHABLENDENABLE, FALSE},      {D3DRS_SRCBLEND, D3DBLEND_ONE},      {D3DRS_DESTBLEND, D3DBLEND_ZERO},
      {D3DRS_ALPHATESTENABLE, FALSE},       {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},    {D3DRS_STENCILENABLE, FALSE},
      {D3DRS_LIGHTING, TRUE},               {D3DRS_COLORWRITEENABLE, 0xF},       {D3DRS_SCISSORTESTENABLE, FALSE},
      {D3DRS_LASTPIXEL, TRUE},              {D3DRS_SRGBWRITEENABLE, FALSE},      {D3DRS_BLENDOP, 1},
  };
  for (const auto& row : renderStates) {
    // A value that is no state's default, so a getter that returns D3D_OK without writing is
    // caught.
    DWORD value = 0xDEADBEEF;
    ASSERT_EQ(device->GetRenderState(row.state, &value), D3D_OK) << row.state;
    EXPECT_EQ(value, row.value) << "render state " << row.state;
  }
  // Samplers 0 to 15 belong to the pixel shader, and a second range runs from 256 to 260. The list
  // takes both ends of each range and one from the middle of the first.
  for (DWORD sampler : {0u, 7u, 15u, 256u, 260u}) {
    const struct {
      D3DSAMPLERSTATETYPE type;
      DWORD value;
    } samplerStates[] = {
        {D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP}, {D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP}, {D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP},
        {D3DSAMP_MAGFILTER, D3DTEXF_POINT},   {D3DSAMP_MINFILTER, D3DTEXF_POINT},   {D3DSAMP_MIPFILTER, D3DTEXF_NONE},
        {D3DSAMP_MAXANISOTROPY, 1},           {D3DSAMP_BORDERCOLOR, 0},             {D3DSAMP_MAXMIPLEVEL, 0},
    };
    for (const auto& row : samplerStates) {
      DWORD value = 0xDEADBEEF;
      ASSERT_EQ(device->GetSamplerState(sampler, row.type, &value), D3D_OK);
      EXPECT_EQ(value, row.value) << "sampler " << sampler << " state " << row.type;
    }
  }
  DWORD value = 0;
  // The next four calls name things that do not exist: state 1 lies below the first Direct3D 9
  // render state and 400 above the last, sampler 16 falls in the gap between the two ranges, and
  // sampler state types start at 1.
  EXPECT_EQ(device->GetRenderState(D3DRENDERSTATETYPE(1), &value), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetRenderState(D3DRENDERSTATETYPE(400), 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->GetSamplerState(16, D3DSAMP_ADDRESSU, &value), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetSamplerState(0, D3DSAMPLERSTATETYPE(0), 0), D3DERR_INVALIDCALL);
  // D3DCULL_NONE differs from the default D3DCULL_CCW, so reading it back proves that the value
  // was stored.
  ASSERT_EQ(device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
  ASSERT_EQ(device->GetRenderState(D3DRS_CULLMODE, &value), D3D_OK);
  EXPECT_EQ(value, DWORD(D3DCULL_NONE));
}

TEST_F(DeviceTest, NoDepthBufferMeansDepthTestOffAndNoDepthClear) {
  D3DPRESENT_PARAMETERS p = WindowedParameters(4, 4);
  p.EnableAutoDepthStencil = FALSE;
  ASSERT_EQ(direct3D->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow(), D3DCREATE_HARDWARE_VERTEXPROCESSING, &p, &device),
            D3D_OK);
  // Starts at 1 because the expected D3DZB_FALSE is 0; a getter that wrote nothing would fail the
  // test.
  DWORD value = 1;
  ASSERT_EQ(device->GetRenderState(D3DRS_ZENABLE, &value), D3D_OK);
  EXPECT_EQ(value, DWORD(D3DZB_FALSE));
  // There is no depth buffer to clear. The colour clear on the next line succeeds, so the refusal
  // concerns the flag and not the device.
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0), D3D_OK);
}

TEST_F(DeviceTest, ViewportDefaultsToTheBackBufferAndStaysInside) {
  CreateDevice(32, 16);
  D3DVIEWPORT9 viewport = {};
  ASSERT_EQ(device->GetViewport(&viewport), D3D_OK);
  EXPECT_EQ(viewport.X, 0u);
  EXPECT_EQ(viewport.Y, 0u);
  EXPECT_EQ(viewport.Width, 32u);
  EXPECT_EQ(viewport.Height, 16u);
  EXPECT_EQ(viewport.MinZ, 0.0f);
  EXPECT_EQ(viewport.MaxZ, 1.0f);
  // Reaches the right and bottom edges exactly, 8 + 24 = 32 and 4 + 12 = 16, which must still be
  // accepted.
  const D3DVIEWPORT9 inside = {8, 4, 24, 12, 0.25f, 0.75f};
  ASSERT_EQ(device->SetViewport(&inside), D3D_OK);
  ASSERT_EQ(device->GetViewport(&viewport), D3D_OK);
  // The structure is six 4-byte members without padding, so comparing bytes compares every field.
  EXPECT_EQ(std::memcmp(&viewport, &inside, sizeof viewport), 0);
  // One fault per row: 8 + 25 = 33 passes the width of 32, a width of zero is empty, a MaxZ of 2
  // exceeds 1, and 0xFFFFFFFF + 2 wraps to 1 in 32 bits, so a plain sum would wrongly seem to fit.
  const D3DVIEWPORT9 outside[] = {{8, 4, 25, 12, 0, 1}, {0, 0, 0, 16, 0, 1}, {0, 0, 32, 16, 0, 2}, {0xFFFFFFFF, 0, 2, 2, 0, 1}};
  for (const D3DVIEWPORT9& v : outside) EXPECT_EQ(device->SetViewport(&v), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->SetViewport(nullptr), D3DERR_INVALIDCALL);
}

TEST_F(DeviceTest, SceneBracketRefusesNesting) {
  CreateDevice();
  EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->BeginScene(), D3D_OK);
  EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL);
  // A single EndScene closes the scene, so the refused BeginScene neither opened a second level
  // nor ended the first.
  EXPECT_EQ(device->EndScene(), D3D_OK);
  EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
}

TEST_F(DeviceTest, ClearFillsTheViewportOnlyAndChecksItsArguments) {
  CreateDevice(8, 8);
  // The viewport is still the whole target here, so this gives all 64 pixels a known black.
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
  const D3DVIEWPORT9 corner = {4, 4, 4, 4, 0, 1};
  ASSERT_EQ(device->SetViewport(&corner), D3D_OK);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF336699, 1.0f, 0), D3D_OK);
  // Rectangles are cut by the viewport: this one adds a single pixel at (4, 7).
  const LONG rect[4] = {0, 7, 5, 8};
  ASSERT_EQ(device->SetViewport(&corner), D3D_OK);
  platform::d3d9::Picture back;
  ASSERT_TRUE(platform::d3d9::ReadBackBuffer(device, back));
  // The mask drops the top byte, which carries no colour in X8R8G8B8.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(back.pixels[y * 8 + x] & 0xFFFFFF, (x >= 4 && y >= 4) ? 0x336699u : 0u) << x << "," << y;
  // Under the full viewport the rectangle {0, 7, 5, 8} covers x 0 to 4 of row 7, because its right
  // and bottom edges are exclusive.
  const D3DVIEWPORT9 whole = {0, 0, 8, 8, 0, 1};
  ASSERT_EQ(device->SetViewport(&whole), D3D_OK);
  ASSERT_EQ(device->Clear(1, rect, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0), D3D_OK);
  ASSERT_TRUE(platform::d3d9::ReadBackBuffer(device, back));
  // x 4 is the last column inside the rectangle, x 5 on the next line the first outside, and row 6
  // lies just above it.
  EXPECT_EQ(back.pixels[7 * 8 + 4] & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(back.pixels[7 * 8 + 5] & 0xFFFFFF, 0x336699u);
  EXPECT_EQ(back.pixels[6 * 8 + 0] & 0xFFFFFF, 0u);

  // The refusals in order: no flag at all, stencil on a D16 buffer that has none, a depth above 1,
  // a count without rectangles, and rectangles without a count.
  EXPECT_EQ(device->Clear(0, nullptr, 0, 0, 1.0f, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.5f, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->Clear(0, rect, D3DCLEAR_TARGET, 0, 1.0f, 0), D3DERR_INVALIDCALL);
}

TEST_F(DeviceTest, EveryHresultMethodCanBeMadeToFail) {
  CreateDevice();
  const struct {
    // Serves both as the key for the planned fault and as the key for looking up the journal
    // lines.
    const char* name;
    HRESULT (*call)(IDirect3DDevice9*);
  } calls[] = {
      {"IDirect3DDevice9::Clear", [](IDirect3DDevice9* d) { return d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1, 0); }},
      {"IDirect3DDevice9::BeginScene", [](IDirect3DDevice9* d) { return d->BeginScene(); }},
      {"IDirect3DDevice9::Present", [](IDirect3DDevice9* d) { return d->Present(nullptr, nullptr, nullptr, nullptr); }},
      {"IDirect3DDevice9::GetCreationParameters",
       [](IDirect3DDevice9* d) {
         D3DDEVICE_CREATION_PARAMETERS p;
         return d->GetCreationParameters(&p);
       }},
      {"IDirect3DDevice9::SetRenderState", [](IDirect3DDevice9* d) { return d->SetRenderState(D3DRS_ZENABLE, 1); }},
      {"IDirect3DDevice9::CreateVertexBuffer",
       [](IDirect3DDevice9* d) {
         // Never released, because the call is meant to fail. If it did succeed, the buffer would
         // hold the device and the count at the end of the test would show it.
         IDirect3DVertexBuffer9* b = nullptr;
         return d->CreateVertexBuffer(36, 0, 0, D3DPOOL_DEFAULT, &b, nullptr);
       }},
      {"IDirect3DDevice9::CreateIndexBuffer",
       [](IDirect3DDevice9* d) {
         IDirect3DIndexBuffer9* b = nullptr;
         return d->CreateIndexBuffer(12, 0, D3DFMT_INDEX32, D3DPOOL_DEFAULT, &b, nullptr);
       }},
      {"IDirect3DDevice9::CreateTexture",
       [](IDirect3DDevice9* d) {
         IDirect3DTexture9* t = nullptr;
         return d->CreateTexture(4, 4, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &t, nullptr);
       }},
      {"IDirect3DDevice9::SetVertexShaderConstantF",
       [](IDirect3DDevice9* d) {
         // One constant register is four floats, matching the count of 1.
         const float f[4] = {};
         return d->SetVertexShaderConstantF(0, f, 1);
       }},
  };
  for (const auto& row : calls) {
    // The 1 asks for the first call of that name since the journal was reset. This works only
    // while the set-up does not call the method itself.
    platform::journal::FailCall(row.name, 1);
    EXPECT_LT(row.call(device), 0) << row.name;
    // Exactly one line shows both that the failing call was journalled and that no earlier call
    // had taken the planned number.
    EXPECT_EQ(platform::journal::LinesOf(row.name).size(), 1u) << row.name;
  }
  EXPECT_EQ(CountOf(device), 1u);  // the failed creations made nothing
}

}  // namespace
