// The process entry point: hands control to the viewer's WinMain as Windows would.
#include <windows.h>

#include <string>

#include "journal/journal.h"
#include "settings/settings.h"
#include "shader/execute.h"
#include "win32/window_system.h"

namespace {

// One argument as Windows' command-line parser reads it back: quoted when it has blanks or quotes,
// with backslashes doubled only where they precede a quote.
void AppendArgument(std::string& commandLine, const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
    commandLine += argument;
    return;
  }
  commandLine += '"';
  size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    commandLine.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    commandLine += c;
  }
  commandLine.append(backslashes * 2, '\\');
  commandLine += '"';
}

}  // namespace

int main(int argc, char** argv) {
  // Every PLATFORM_* setting is checked before the program runs (a bad one ends the process with code 2),
  // and the journal's file is opened.
  platform::settings::Get();
  platform::journal::Enabled();
  // WinMain's command line leaves out the program's own name.
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    AppendArgument(commandLine, argv[i]);
  }
  // The first frames need not wait for machine code: they run the shaders' steps, which give the same
  // pictures, while the kernels are made on a thread of their own.
  // Nor does the first frame share the processor with loading the compiler: it waits for that frame.
  platform::shader::SetDefaultKernelTiming(platform::shader::KernelTiming::kBackground);
  platform::shader::HoldKernelsUntilFirstFrame();
  // The loader's part: no platform call of the program's own, so nothing is journalled here.
  return WinMain(platform::win32::ProgramInstance(), nullptr, commandLine.data(), SW_SHOWDEFAULT);
}
