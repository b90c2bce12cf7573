// shader-compile: compiles one HLSL source file into a compiled shader file.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "shader/hlsl/compile.h"

namespace {

const char kUsage[] =
    "usage: shader-compile -T PROFILE [-E ENTRY] [-D NAME[=VALUE]]... [-I DIR]... -o OUT IN.hlsl\n"
    "Compiles a Direct3D 9 HLSL shader into bytecode with a constant table.\n"
    "  -T PROFILE   vs_2_0, vs_3_0, ps_2_0 or ps_3_0\n"
    "  -E ENTRY     the entry function (default main)\n"
    "  -D NAME[=V]  defines a macro (V defaults to 1)\n"
    "  -I DIR       searched for #include \"...\" after the including file's folder\n"
    "  -o OUT       the compiled shader file\n"
    "  -S           also print the generated assembly on stdout\n"
    "  --help, --version\n"
    "Errors are printed as FILE(LINE,COL): error: MESSAGE, with exit code 1.\n";

struct Arguments {
  platform::shader::hlsl::CompileOptions options;
  std::string input, output;
  bool listing = false;
};

// Parses the command line; returns -1 to go on, otherwise the exit code.
int ParseArguments(int argc, char** argv, Arguments& arguments) {
  auto bad = [](const std::string& message) {
    std::cerr << "shader-compile: " << message << " (see shader-compile --help)\n";
    return 2;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (argument == "--version") {
      std::cout << "shader-compile " << SHADER_COMPILE_VERSION << "\n";
      return 0;
    }
    if (argument == "-S") {
      arguments.listing = true;
      continue;
    }
    // -T PROFILE and -TPROFILE alike.
    if (argument.size() >= 2 && argument[0] == '-' && std::strchr("TEDIo", argument[1]) != nullptr && argument[1] != '\0') {
      std::string value = argument.substr(2);
      if (value.empty()) {
        if (i + 1 >= argc) return bad(argument + " needs a value");
        value = argv[++i];
      }
      switch (argument[1]) {
        case 'T':
          if (!platform::shader::hlsl::KnownProfile(value)) return bad("unknown profile '" + value + "'");
          arguments.options.profile = value;
          break;
        case 'E': arguments.options.entry = value; break;
        case 'D': {
          const size_t equals = value.find('=');
          arguments.options.preprocess.defines.push_back(
              equals == std::string::npos ? std::make_pair(value, std::string("1"))
                                          : std::make_pair(value.substr(0, equals), value.substr(equals + 1)));
          break;
        }
        case 'I': arguments.options.preprocess.includeDirectories.push_back(value); break;
        default: arguments.output = value; break;
      }
      continue;
    }
    if (argument.size() > 1 && argument[0] == '-') return bad("unknown option '" + argument + "'");
    if (!arguments.input.empty()) return bad("more than one input file");
    arguments.input = argument;
  }
  if (arguments.options.profile.empty()) return bad("-T PROFILE is needed");
  if (arguments.input.empty()) return bad("no input file");
  if (arguments.output.empty()) return bad("-o OUT is needed");
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments;
  const int parsed = ParseArguments(argc, argv, arguments);
  if (parsed >= 0) return parsed;
  std::ifstream file(arguments.input, std::ios::binary);
  if (!file) {
    std::cerr << arguments.input << "(1,1): error: cannot open the file\n";
    return 1;
  }
  std::stringstream text;
  text << file.rdbuf();
  platform::shader::hlsl::CompileResult result;
  if (!platform::shader::hlsl::Compile(arguments.input, text.str(), arguments.options, result)) {
    std::cerr << result.error << "\n";
    return 1;
  }
  if (arguments.listing) std::cout << result.assembly;
  std::ofstream out(arguments.output, std::ios::binary | std::ios::trunc);
  // Tokens are little-endian in the file, as on the machines that read them.
  std::vector<unsigned char> bytes;
  for (uint32_t token : result.tokens) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(token >> (8 * i)));
  }
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::cerr << "shader-compile: cannot write " << arguments.output << "\n";
    return 1;
  }
  return 0;
}
