// Keys: SDL keys to virtual-key codes and scan codes, characters of keys, GetAsyncKeyState.
#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "settings/settings.h"
#include "win32/internal.h"

namespace platform::win32 {
namespace {

// Physical keys by SDL scan code: virtual key, PC scan code (set 1) and the extended-key flag.
// Letters and digits take their virtual key from the layout's key code instead (see KeyInfoOf).
struct KeyRow {
  // The position on the keyboard, whatever the layout prints on it; the key KeyInfoOf searches by.
  SDL_Scancode sdl;
  int virtualKey;
  int scanCode;
  // Tells apart keys that share a scan code: 0x1C is Return without the flag and the keypad's
  // Enter with it, 0x47 is keypad 7 or Home.
  bool extended;
};

// Searched both ways: KeyInfoOf looks up the SDL scan code, which occurs once, and SdlKeyDown the
// virtual key, which may occur in several rows, as VK_SHIFT and VK_RETURN do. The keypad digits
// give VK_NUMPAD0 to VK_NUMPAD9 whatever the state of Num Lock.
constexpr KeyRow kKeys[] = {
    {SDL_SCANCODE_ESCAPE, VK_ESCAPE, 0x01, false},
    {SDL_SCANCODE_1, '1', 0x02, false},
    {SDL_SCANCODE_2, '2', 0x03, false},
    {SDL_SCANCODE_3, '3', 0x04, false},
    {SDL_SCANCODE_4, '4', 0x05, false},
    {SDL_SCANCODE_5, '5', 0x06, false},
    {SDL_SCANCODE_6, '6', 0x07, false},
    {SDL_SCANCODE_7, '7', 0x08, false},
    {SDL_SCANCODE_8, '8', 0x09, false},
    {SDL_SCANCODE_9, '9', 0x0A, false},
    {SDL_SCANCODE_0, '0', 0x0B, false},
    {SDL_SCANCODE_MINUS, VK_OEM_MINUS, 0x0C, false},
    {SDL_SCANCODE_EQUALS, VK_OEM_PLUS, 0x0D, false},
    {SDL_SCANCODE_BACKSPACE, VK_BACK, 0x0E, false},
    {SDL_SCANCODE_TAB, VK_TAB, 0x0F, false},
    {SDL_SCANCODE_Q, 'Q', 0x10, false},
    {SDL_SCANCODE_W, 'W', 0x11, false},
    {SDL_SCANCODE_E, 'E', 0x12, false},
    {SDL_SCANCODE_R, 'R', 0x13, false},
    {SDL_SCANCODE_T, 'T', 0x14, false},
    {SDL_SCANCODE_Y, 'Y', 0x15, false},
    {SDL_SCANCODE_U, 'U', 0x16, false},
    {SDL_SCANCODE_I, 'I', 0x17, false},
    {SDL_SCANCODE_O, 'O', 0x18, false},
    {SDL_SCANCODE_P, 'P', 0x19, false},
    {SDL_SCANCODE_LEFTBRACKET, VK_OEM_4, 0x1A, false},
    {SDL_SCANCODE_RIGHTBRACKET, VK_OEM_6, 0x1B, false},
    {SDL_SCANCODE_RETURN, VK_RETURN, 0x1C, false},
    {SDL_SCANCODE_LCTRL, VK_CONTROL, 0x1D, false},
    {SDL_SCANCODE_A, 'A', 0x1E, false},
    {SDL_SCANCODE_S, 'S', 0x1F, false},
    {SDL_SCANCODE_D, 'D', 0x20, false},
    {SDL_SCANCODE_F, 'F', 0x21, false},
    {SDL_SCANCODE_G, 'G', 0x22, false},
    {SDL_SCANCODE_H, 'H', 0x23, false},
    {SDL_SCANCODE_J, 'J', 0x24, false},
    {SDL_SCANCODE_K, 'K', 0x25, false},
    {SDL_SCANCODE_L, 'L', 0x26, false},
    {SDL_SCANCODE_SEMICOLON, VK_OEM_1, 0x27, false},
    {SDL_SCANCODE_APOSTROPHE, VK_OEM_7, 0x28, false},
    {SDL_SCANCODE_GRAVE, VK_OEM_3, 0x29, false},
    {SDL_SCANCODE_LSHIFT, VK_SHIFT, 0x2A, false},
    {SDL_SCANCODE_BACKSLASH, VK_OEM_5, 0x2B, false},
    {SDL_SCANCODE_Z, 'Z', 0x2C, false},
    {SDL_SCANCODE_X, 'X', 0x2D, false},
    {SDL_SCANCODE_C, 'C', 0x2E, false},
    {SDL_SCANCODE_V, 'V', 0x2F, false},
    {SDL_SCANCODE_B, 'B', 0x30, false},
    {SDL_SCANCODE_N, 'N', 0x31, false},
    {SDL_SCANCODE_M, 'M', 0x32, false},
    {SDL_SCANCODE_COMMA, VK_OEM_COMMA, 0x33, false},
    {SDL_SCANCODE_PERIOD, VK_OEM_PERIOD, 0x34, false},
    {SDL_SCANCODE_SLASH, VK_OEM_2, 0x35, false},
    {SDL_SCANCODE_RSHIFT, VK_SHIFT, 0x36, false},
    {SDL_SCANCODE_KP_MULTIPLY, VK_MULTIPLY, 0x37, false},
    {SDL_SCANCODE_LALT, VK_MENU, 0x38, false},
    {SDL_SCANCODE_SPACE, VK_SPACE, 0x39, false},
    {SDL_SCANCODE_CAPSLOCK, VK_CAPITAL, 0x3A, false},
    {SDL_SCANCODE_F1, VK_F1, 0x3B, false},
    {SDL_SCANCODE_F2, VK_F2, 0x3C, false},
    {SDL_SCANCODE_F3, VK_F3, 0x3D, false},
    {SDL_SCANCODE_F4, VK_F4, 0x3E, false},
    {SDL_SCANCODE_F5, VK_F5, 0x3F, false},
    {SDL_SCANCODE_F6, VK_F6, 0x40, false},
    {SDL_SCANCODE_F7, VK_F7, 0x41, false},
    {SDL_SCANCODE_F8, VK_F8, 0x42, false},
    {SDL_SCANCODE_F9, VK_F9, 0x43, false},
    {SDL_SCANCODE_F10, VK_F10, 0x44, false},
    {SDL_SCANCODE_NUMLOCKCLEAR, VK_NUMLOCK, 0x45, true},
    {SDL_SCANCODE_SCROLLLOCK, VK_SCROLL, 0x46, false},
    {SDL_SCANCODE_KP_7, VK_NUMPAD7, 0x47, false},
    {SDL_SCANCODE_KP_8, VK_NUMPAD8, 0x48, false},
    {SDL_SCANCODE_KP_9, VK_NUMPAD9, 0x49, false},
    {SDL_SCANCODE_KP_MINUS, VK_SUBTRACT, 0x4A, false},
    {SDL_SCANCODE_KP_4, VK_NUMPAD4, 0x4B, false},
    {SDL_SCANCODE_KP_5, VK_NUMPAD5, 0x4C, false},
    {SDL_SCANCODE_KP_6, VK_NUMPAD6, 0x4D, false},
    {SDL_SCANCODE_KP_PLUS, VK_ADD, 0x4E, false},
    {SDL_SCANCODE_KP_1, VK_NUMPAD1, 0x4F, false},
    {SDL_SCANCODE_KP_2, VK_NUMPAD2, 0x50, false},
    {SDL_SCANCODE_KP_3, VK_NUMPAD3, 0x51, false},
    {SDL_SCANCODE_KP_0, VK_NUMPAD0, 0x52, false},
    {SDL_SCANCODE_KP_PERIOD, VK_DECIMAL, 0x53, false},
    {SDL_SCANCODE_F11, VK_F11, 0x57, false},
    {SDL_SCANCODE_F12, VK_F12, 0x58, false},
    {SDL_SCANCODE_KP_ENTER, VK_RETURN, 0x1C, true},
    {SDL_SCANCODE_RCTRL, VK_CONTROL, 0x1D, true},
    {SDL_SCANCODE_KP_DIVIDE, VK_DIVIDE, 0x35, true},
    {SDL_SCANCODE_PRINTSCREEN, VK_SNAPSHOT, 0x37, true},
    {SDL_SCANCODE_RALT, VK_MENU, 0x38, true},
    {SDL_SCANCODE_PAUSE, VK_PAUSE, 0x45, false},
    {SDL_SCANCODE_HOME, VK_HOME, 0x47, true},
    {SDL_SCANCODE_UP, VK_UP, 0x48, true},
    {SDL_SCANCODE_PAGEUP, VK_PRIOR, 0x49, true},
    {SDL_SCANCODE_LEFT, VK_LEFT, 0x4B, true},
    {SDL_SCANCODE_RIGHT, VK_RIGHT, 0x4D, true},
    {SDL_SCANCODE_END, VK_END, 0x4F, true},
    {SDL_SCANCODE_DOWN, VK_DOWN, 0x50, true},
    {SDL_SCANCODE_PAGEDOWN, VK_NEXT, 0x51, true},
    {SDL_SCANCODE_INSERT, VK_INSERT, 0x52, true},
    {SDL_SCANCODE_DELETE, VK_DELETE, 0x53, true},
    {SDL_SCANCODE_LGUI, VK_LWIN, 0x5B, true},
    {SDL_SCANCODE_RGUI, VK_RWIN, 0x5C, true},
    {SDL_SCANCODE_APPLICATION, VK_APPS, 0x5D, true},
};

// Keys that only GetAsyncKeyState names: the left and right halves of the modifiers.
struct SideKey {
  int virtualKey;
  SDL_Scancode sdl;
};
// Kept out of kKeys because KeyInfoOf must give both halves the general code, such as VK_SHIFT.
// Here each code stands for exactly one physical key.
constexpr SideKey kSideKeys[] = {
    {VK_LSHIFT, SDL_SCANCODE_LSHIFT}, {VK_RSHIFT, SDL_SCANCODE_RSHIFT}, {VK_LCONTROL, SDL_SCANCODE_LCTRL},
    {VK_RCONTROL, SDL_SCANCODE_RCTRL}, {VK_LMENU, SDL_SCANCODE_LALT},   {VK_RMENU, SDL_SCANCODE_RALT},
};

// US layout characters of the punctuation keys: unshifted, shifted.
struct Punctuation {
  int virtualKey;
  char plain;
  char shifted;
};
// Consulted last by CharacterOf, after letters, digits, keypad and control characters have been
// dealt with.
constexpr Punctuation kPunctuation[] = {
    {VK_OEM_MINUS, '-', '_'}, {VK_OEM_PLUS, '=', '+'},  {VK_OEM_4, '[', '{'},  {VK_OEM_6, ']', '}'},
    {VK_OEM_1, ';', ':'},     {VK_OEM_7, '\'', '"'},    {VK_OEM_3, '`', '~'},  {VK_OEM_5, '\\', '|'},
    {VK_OEM_COMMA, ',', '<'}, {VK_OEM_PERIOD, '.', '>'}, {VK_OEM_2, '/', '?'},
};
// Indexed by the digit's value, so it starts with the character above 0: Shift+1 takes index 1,
// '!', and Shift+7 index 7, '&'.
constexpr char kShiftedDigits[] = ")!@#$%^&*(";

}  // namespace

// The position gives the scan code and extended flag, and the layout may then replace the virtual
// key. On a French keyboard the key at SDL's Q position types a, so the result is virtual key 'A'
// with scan code 0x10. A key that is neither in the table nor a letter or digit comes back as all
// zeros.
KeyInfo KeyInfoOf(const SDL_Keysym& key) {
  KeyInfo info;
  for (const KeyRow& row : kKeys) {
    if (row.sdl == key.scancode) {
      info = {row.virtualKey, row.scanCode, row.extended};
      break;
    }
  }
  // Letters and digits follow the layout, as Windows' virtual keys do.
  if (key.sym >= SDLK_a && key.sym <= SDLK_z) info.virtualKey = 'A' + (key.sym - SDLK_a);
  // A key whose unshifted symbol is not a digit fails this test and keeps the virtual key of its
  // row.
  if (key.sym >= SDLK_0 && key.sym <= SDLK_9) info.virtualKey = '0' + (key.sym - SDLK_0);
  return info;
}

// Works from virtual keys, not positions, so letters follow the layout through KeyInfoOf while
// punctuation is that of the US layout.
int CharacterOf(int virtualKey, bool shift, bool control, bool capsLock) {
  if (virtualKey >= 'A' && virtualKey <= 'Z') {
    // Decided before Shift and Caps Lock, which therefore make no difference: Ctrl+C is 67 - 65 +
    // 1 = 3 either way.
    if (control) return virtualKey - 'A' + 1;  // Ctrl+A is 0x01 ...
    // Shift and Caps Lock cancel each other: one alone gives the capital, both or neither the
    // small letter. The virtual key of a letter is already its capital's ASCII code.
    return (shift != capsLock) ? virtualKey : std::tolower(virtualKey);
  }
  // With Control held only letters make a character. This must stay above the cases below, or
  // Ctrl+1 would produce '1'.
  if (control) return 0;
  // Caps Lock is ignored here and for punctuation; only Shift picks the other character.
  if (virtualKey >= '0' && virtualKey <= '9') return shift ? kShiftedDigits[virtualKey - '0'] : virtualKey;
  if (virtualKey >= VK_NUMPAD0 && virtualKey <= VK_NUMPAD9) return '0' + (virtualKey - VK_NUMPAD0);
  // These keys make the same character with or without Shift.
  switch (virtualKey) {
    case VK_SPACE: return ' ';
    case VK_RETURN: return '\r';
    case VK_ESCAPE: return 0x1B;
    case VK_BACK: return 0x08;
    case VK_TAB: return '\t';
    case VK_MULTIPLY: return '*';
    case VK_ADD: return '+';
    case VK_SUBTRACT: return '-';
    case VK_DECIMAL: return '.';
    case VK_DIVIDE: return '/';
    default: break;
  }
  for (const Punctuation& row : kPunctuation)
    if (row.virtualKey == virtualKey) return shift ? row.shifted : row.plain;
  // Keys such as the arrows and F1 to F12 make no character.
  return 0;
}

// Reports the state as SDL last saw it and pumps no events itself, so the caller has to refresh it
// first, as GetAsyncKeyState does. It is separate from State's keyDown, which follows the messages
// retrieved.
bool SdlKeyDown(int virtualKey) {
  int count = 0;
  const Uint8* keys = SDL_GetKeyboardState(&count);
  // Code 0 is SDL's unknown key, the answer when the layout has no key for a letter or digit. The
  // upper bound keeps the index inside SDL's array.
  const auto down = [&](SDL_Scancode code) { return code > 0 && code < count && keys[code] != 0; };
  // Mouse buttons have virtual keys too, but SDL keeps them outside the keyboard array.
  if (virtualKey == VK_LBUTTON || virtualKey == VK_RBUTTON || virtualKey == VK_MBUTTON) {
    const Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
    const Uint32 mask = virtualKey == VK_LBUTTON   ? SDL_BUTTON_LMASK
                        : virtualKey == VK_RBUTTON ? SDL_BUTTON_RMASK
                                                   : SDL_BUTTON_MMASK;
    return (buttons & mask) != 0;
  }
  // The reverse of what KeyInfoOf does: the layout is asked where the letter lies, so on a French
  // keyboard 'A' tests the key at SDL's Q position. Going through kKeys would test the US
  // position.
  if (virtualKey >= 'A' && virtualKey <= 'Z')
    return down(SDL_GetScancodeFromKey(static_cast<SDL_Keycode>(SDLK_a + (virtualKey - 'A'))));
  if (virtualKey >= '0' && virtualKey <= '9')
    return down(SDL_GetScancodeFromKey(static_cast<SDL_Keycode>(SDLK_0 + (virtualKey - '0'))));
  // Answers at once, because a left or right code has only one key.
  for (const SideKey& side : kSideKeys)
    if (side.virtualKey == virtualKey) return down(side.sdl);
  // A row whose key is up does not end the search, as a later row may share the virtual key:
  // VK_SHIFT is down when either Shift is, VK_RETURN for the main key or the keypad's Enter.
  for (const KeyRow& row : kKeys)
    if (row.virtualKey == virtualKey && down(row.sdl)) return true;
  return false;
}

// PLATFORM_KEYS=D (letters and digits) holds those keys down for the whole run, for whole-program tests.
bool HeldByEnvironment(int virtualKey) {
  // Limits the search to codes that equal their ASCII character. Other virtual keys can coincide
  // with unrelated characters, so they must not be looked up in the text.
  const bool letterOrDigit = (virtualKey >= 'A' && virtualKey <= 'Z') || (virtualKey >= '0' && virtualKey <= '9');
  return letterOrDigit && settings::Get().keys.find(static_cast<char>(virtualKey)) != std::string::npos;
}

}  // namespace platform::win32

// The sources are asked in order: a forced failure, the journal's override, the keys held by the
// setting, then the real keyboard and mouse. Only the top bit is ever set, and the low bit stays
// 0.
SHORT WINAPI GetAsyncKeyState(int virtualKey) {
  using namespace platform;
  journal::Record("GetAsyncKeyState", virtualKey);
  if (journal::ShouldFail("GetAsyncKeyState")) return 0;
  // An override can also force a key up, and because it returns here it beats a key held by the
  // setting.
  if (const std::optional<bool> forced = journal::KeyOverride(virtualKey)) return *forced ? SHORT(0x8000) : SHORT(0);
  if (win32::HeldByEnvironment(virtualKey)) return SHORT(0x8000);
  // The range is tested first, so a code outside 1 to 0xFF is answered without calling
  // EnsureVideo. When that call returns false the key counts as up.
  if (virtualKey <= 0 || virtualKey > 0xFF || !win32::EnsureVideo()) return 0;
  win32::PumpKeyStateIfFree();  // refreshes SDL's key state; the events stay queued for PeekMessageA
  // 0x8000 is the sign bit of a SHORT, so callers may test for a negative result as well as for
  // the bit.
  return win32::SdlKeyDown(virtualKey) ? static_cast<SHORT>(0x8000) : SHORT(0);
}
