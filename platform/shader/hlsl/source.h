// Places in the source and the error that the compiler stops at.
#pragma once

#include <string>
#include <vector>

namespace platform::shader::hlsl {

struct Location {
  int file = 0;  // index into Sources::names
  int line = 1;
  int column = 1;
};

// The files a compilation reads, so that a location can name its file.
struct Sources {
  std::vector<std::string> names;
};

// The first error stops the compilation; it is carried out as a value, never thrown past the library.
struct Diagnostic {
  Location where;
  std::string message;
};

// "FILE(LINE,COL): error: MESSAGE"
std::string FormatDiagnostic(const Sources& sources, const Diagnostic& diagnostic);

// Thrown inside the compiler only; Compile catches it.
struct CompileError {
  Diagnostic diagnostic;
};
[[noreturn]] void Fail(const Location& where, const std::string& message);

}  // namespace platform::shader::hlsl
