// Checks that Lua and our arithmetic still give exact double results after a Direct3D 9 device,
// created without D3DCREATE_FPU_PRESERVE, has dropped the x87 unit to single precision.
// Exit code 0 when every check holds; the failures go to stderr.
#include <windows.h>
#include <d3d9.h>
#include <lua.hpp>

#include <cstdio>

namespace {

int failures = 0;

void Expect(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "fpu-check: FAILED: %s\n", what);
    ++failures;
  }
}

int CheckVersionInside(lua_State* state) {
  luaL_checkversion(state);  // converts -0x1234 to int and unsigned; raises "bad conversion" if wrong
  return 0;
}

// A material-like chunk read the way the viewer reads one: integers, a colour array and its length.
int ReadTableInside(lua_State* state) {
  const char* chunk =
      "return { sampler = 1, color = { 255, 128, 7 }, big = 16777217, half = 2.5, text = '1023.6',"
      " hex = '0x1E0', exact = 0.1 }";
  if (luaL_loadstring(state, chunk) != LUA_OK) return lua_error(state);
  lua_call(state, 0, 1);
  lua_getfield(state, -1, "sampler");
  Expect(lua_tointeger(state, -1) == 1, "sampler reads as 1");
  lua_pop(state, 1);
  lua_getfield(state, -1, "big");
  Expect(lua_tointeger(state, -1) == 16777217, "16777217 survives the conversion to an integer");
  lua_pop(state, 1);
  lua_getfield(state, -1, "half");
  Expect(lua_tonumber(state, -1) == 2.5, "2.5 reads back as 2.5");
  lua_pop(state, 1);
  // Text and literals go through the C runtime's strtod: it must round as in double precision too.
  lua_getfield(state, -1, "text");
  Expect(lua_tonumber(state, -1) == 1023.6, "the text 1023.6 reads as the double 1023.6");
  lua_pop(state, 1);
  lua_getfield(state, -1, "hex");
  Expect(lua_tonumber(state, -1) == 480.0, "the text 0x1E0 reads as 480");
  lua_pop(state, 1);
  lua_getfield(state, -1, "exact");
  Expect(lua_tonumber(state, -1) == 0.1, "the literal 0.1 reads as the double 0.1");
  lua_pop(state, 1);
  lua_getfield(state, -1, "color");
  Expect(luaL_len(state, -1) == 3, "the colour has length 3");
  for (int i = 1; i <= 3; ++i) {
    lua_pushinteger(state, i);
    lua_gettable(state, -2);
    static const lua_Integer expected[3] = {255, 128, 7};
    Expect(lua_tointeger(state, -1) == expected[i - 1], "colour entry reads back");
    lua_pop(state, 1);
  }
  lua_pop(state, 2);
  return 0;
}

void CheckLua() {
  lua_State* state = luaL_newstate();
  if (state == nullptr) {
    Expect(false, "luaL_newstate");
    return;
  }
  lua_pushcfunction(state, CheckVersionInside);
  if (lua_pcall(state, 0, 0, 0) != LUA_OK) {
    std::fprintf(stderr, "fpu-check: %s\n", lua_tostring(state, -1));
    Expect(false, "luaL_checkversion");
    lua_pop(state, 1);
  }
  lua_pushcfunction(state, ReadTableInside);
  if (lua_pcall(state, 0, 0, 0) != LUA_OK) {
    std::fprintf(stderr, "fpu-check: %s\n", lua_tostring(state, -1));
    Expect(false, "reading a material-like table");
    lua_pop(state, 1);
  }
  lua_close(state);
}

void CheckDoubles() {
  volatile double big = 16777216.0;
  volatile double one = 1.0;
  Expect(big + one == 16777217.0, "double addition keeps 53 bits");
  volatile double third = 1.0 / 3.0;
  Expect(third * 3.0 == 1.0 && third != 1.0f / 3.0f, "double division keeps 53 bits");
}

unsigned short ControlWord() {
  unsigned short word = 0;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}

void SetControlWord(unsigned short word) { __asm__ volatile("fldcw %0" : : "m"(word)); }

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  WNDCLASSEXA windowClass = {};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = "FPU Check";
  RegisterClassExA(&windowClass);
  HWND window = CreateWindowExA(0, "FPU Check", "FPU Check", WS_OVERLAPPEDWINDOW, 0, 0, 320, 240,
                                nullptr, nullptr, instance, nullptr);
  IDirect3D9* direct3D = Direct3DCreate9(D3D_SDK_VERSION);
  if (window == nullptr || direct3D == nullptr) {
    std::fprintf(stderr, "fpu-check: no window or no Direct3D\n");
    return 2;
  }
  D3DPRESENT_PARAMETERS parameters = {};
  parameters.Windowed = TRUE;
  parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
  parameters.BackBufferFormat = D3DFMT_UNKNOWN;
  parameters.EnableAutoDepthStencil = TRUE;
  parameters.AutoDepthStencilFormat = D3DFMT_D16;
  IDirect3DDevice9* device = nullptr;
  // The viewer's behaviour flags: hardware vertex processing, no FPU_PRESERVE.
  if (FAILED(direct3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                    D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device))) {
    std::fprintf(stderr, "fpu-check: no device\n");
    direct3D->Release();
    return 2;
  }
  const unsigned short word = ControlWord();
  std::fprintf(stderr, "fpu-check: x87 control word after CreateDevice %04x (precision %s)\n", word,
               (word & 0x300) == 0 ? "single" : "double or extended");
  // A runtime that kept the precision would prove nothing: set single precision as Windows' does.
  if ((word & 0x300) != 0) SetControlWord(static_cast<unsigned short>(word & ~0x300));

  CheckLua();
  CheckDoubles();

  device->Release();
  direct3D->Release();
  DestroyWindow(window);
  std::fprintf(stderr, "fpu-check: %s\n", failures == 0 ? "passed" : "FAILED");
  return failures == 0 ? 0 : 1;
}
