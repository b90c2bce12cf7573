// The preprocessor: #define (with and without arguments), #undef, #if/#ifdef/#ifndef/#elif/#else/#endif,
// #include "..." through the including file's folder and then the include folders, #error, #pragma (ignored).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shader/hlsl/token.h"

namespace platform::shader::hlsl {

struct PreprocessOptions {
  std::vector<std::pair<std::string, std::string>> defines;  // NAME, VALUE (-D NAME=VALUE)
  std::vector<std::string> includeDirectories;
  // Reads a file; false when there is none. Null: the file system.
  std::function<bool(const std::string& path, std::string& text)> readFile;
};

// The main file's tokens with directives done and macros expanded, ending with an End token. The files read
// are added to sources (the main file first).
std::vector<Token> Preprocess(const std::string& name, const std::string& text, const PreprocessOptions& options,
                              Sources& sources);

}  // namespace platform::shader::hlsl
