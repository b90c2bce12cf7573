// shader-compile: compiles one HLSL source file into a compiled shader file.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "ToolCli.h"
#include "shader/hlsl/compile.h"

namespace {

// Compiles one HLSL source into a file of 32-bit tokens, and can print the generated assembly too.
// ParseArguments fills a Request from the command line, with FlagValue recognising the options
// that carry a value, and main then reads the source, compiles it and writes the tokens. Each
// stage returns early with an exit code on failure, so the output file is not opened until
// compilation has succeeded.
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

// Carries the parsed command line from ParseArguments to main. Empty strings for the profile,
// input or output mean that the argument was not given, which ParseArguments refuses before it
// returns -1.
struct Request {
  platform::shader::hlsl::CompileOptions options;
  std::string input, output;
  bool listing = false;
};

// -T PROFILE, and -TPROFILE as the other compilers take it.
bool FlagValue(toolcli::Arguments& args, char flag, std::string& value) {
  const std::string& argument = args.Current();
  // The size test comes first because a lone "-" or an empty argument has no character at index 1.
  if (argument.size() < 2 || argument[0] != '-' || argument[1] != flag) return false;
  // Joined form: "-DFOO=1" has F at index 2 and yields "FOO=1". A bare "-D", or one followed
  // directly by '=', is left to args.Is and args.Value below.
  if (argument.size() > 2 && argument[2] != '=') {
    value = argument.substr(2);
    return true;
  }
  const char name[] = {'-', flag, '\0'};
  return args.Is(name) && args.Value(value);
}

// Walks the command line; returns -1 to go on, otherwise the exit code.
int ParseArguments(int argc, char** argv, Request& request) {
  toolcli::Arguments args("shader-compile", kUsage, argc, argv);
  while (args.Next()) {
    std::string value;
    if (args.Is("-S")) {
      request.listing = true;
    } else if (FlagValue(args, 'T', value)) {
      if (!platform::shader::hlsl::KnownProfile(value)) args.Fail("unknown profile '" + value + "'");
      request.options.profile = value;
    } else if (FlagValue(args, 'E', value)) {
      request.options.entry = value;
    } else if (FlagValue(args, 'D', value)) {
      // Splits at the first '=' only: "A" defines A as 1, "A=" defines it as empty, and "A=B=C"
      // gives A the value "B=C". Repeated names are appended in command-line order, not merged.
      const size_t equals = value.find('=');
      request.options.preprocess.defines.push_back(
          equals == std::string::npos ? std::make_pair(value, std::string("1"))
                                      : std::make_pair(value.substr(0, equals), value.substr(equals + 1)));
    } else if (FlagValue(args, 'I', value)) {
      request.options.preprocess.includeDirectories.push_back(value);
    } else if (FlagValue(args, 'o', value)) {
      request.output = value;
    } else if (args.IsOption()) {
      args.BadOption();
    } else if (!request.input.empty()) {
      args.Fail("more than one input file");
    } else {
      request.input = args.Current();
    }
  }
  // Errors found while parsing and finished requests come before the checks for missing arguments,
  // of which only the first that fails is reported.
  if (args.Done()) return args.ExitCode();
  if (request.options.profile.empty()) return args.Usage("-T PROFILE is needed");
  if (request.input.empty()) return args.Usage("no input file");
  if (request.output.empty()) return args.Usage("-o OUT is needed");
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  Request arguments;
  const int parsed = ParseArguments(argc, argv, arguments);
  // 0 is an exit code too, so the test is for any value from 0 up; only -1 goes on to compile.
  if (parsed >= 0) return parsed;
  std::string text;
  std::string error;
  if (!toolcli::ReadFile(arguments.input, toolcli::kTextLimit, text, error))
    return toolcli::FileError(arguments.input, error);
  platform::shader::hlsl::CompileResult result;
  if (!platform::shader::hlsl::Compile(arguments.input, text, arguments.options, result)) {
    // Printed as it stands, without FileError, because the compiler's text already holds the file,
    // line and column.
    std::cerr << result.error << "\n";
    return 1;
  }
  // The listing goes out before the output file is opened, so it appears even when that file
  // cannot be written.
  if (arguments.listing) std::cout << result.assembly;
  std::ofstream out(arguments.output, std::ios::binary | std::ios::trunc);
  // Tokens are little-endian in the file, as on the machines that read them.
  std::vector<unsigned char> bytes;
  for (uint32_t token : result.tokens) {
    // Shifting by 0, 8, 16 and 24 puts the lowest byte first on any host: 0x11223344 becomes 44 33
    // 22 11.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<unsigned char>(token >> (8 * i)));
  }
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    return toolcli::FileError(arguments.output, "cannot write");
  }
  return 0;
}
