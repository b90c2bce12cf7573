// The program's first settings query, made while its statics are initialised, before WinMain runs.
// It lives in the program alone, so test programs built from the same code do not make it.
#include "scripting/UserSettings.h"

namespace {

[[maybe_unused]] const int32_t startupWidth = GetWidth();

}  // namespace
