// What every tool shares: --help and --version, a usage error as one line with exit code 2, a bad file
// as "FILE: error: MESSAGE" with exit code 1, and the one reader of input files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace toolcli {

inline constexpr int kBadFile = 1;
inline constexpr int kBadUsage = 2;

// Text inputs (shader sources, recipes) and compiled shaders are far below this.
inline constexpr std::uint64_t kTextLimit = 64ull << 20;

// The project's version, as CMake's project() gives it.
const char* Version();

// "PATH: error: MESSAGE", or "PATH(LINE): error: MESSAGE" with a line above 0.
std::string FileErrorText(const std::string& path, const std::string& message, int line = 0);
// Prints that on stderr and returns kBadFile.
int FileError(const std::string& path, const std::string& message, int line = 0);

// Reads a regular file whole. A directory, FIFO, device or socket is refused without blocking, and so
// is a file of more than `limit` bytes; the message (without the path) says which.
bool ReadFile(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& bytes, std::string& error);
bool ReadFile(const std::string& path, std::uint64_t limit, std::string& text, std::string& error);
// The same checks without the read, for a library that opens the file itself.
bool CheckFile(const std::string& path, std::uint64_t limit, std::string& error);

// Walks a tool's arguments. --help (or -h) prints the usage on stdout and --version the version, and end
// the walk with exit code 0; the first usage error prints "TOOL: MESSAGE (try --help)" on stderr and ends
// it with exit code 2. After "--" every argument is an operand.
//
//   toolcli::Arguments args("mesh-info", kUsage, argc, argv);
//   while (args.Next()) {
//     if (args.Is("--quiet")) quiet = true;
//     else if (args.IsOption()) args.BadOption();
//     else files.push_back(args.Current());
//   }
//   if (args.Done()) return args.ExitCode();
class Arguments {
 public:
  Arguments(const char* tool, const char* usage, int argc, char** argv);

  bool Next();
  const std::string& Current() const { return current_; }
  // Begins with '-' and is more than "-" (before any "--").
  bool IsOption() const;
  // The current argument is this option, alone or as "NAME=VALUE".
  bool Is(const char* name);

  // The current option's value (the next argument, or what followed '='); false after a usage error.
  bool Value(std::string& value);
  // A finite decimal number in [low, high]; `expected` describes the range for the message.
  bool Number(double& value, double low, double high, const char* expected);
  bool Number(float& value, float low, float high, const char* expected);
  // A whole decimal number in [low, high].
  bool Whole(long& value, long low, long high, const char* expected);

  // Usage errors: "bad option --foo", "bad value 'x' for --opt (EXPECTED)", or any message.
  void BadOption();
  void BadValue(const std::string& expected);
  void Fail(const std::string& message);
  // For a check after the walk: prints the message and returns kBadUsage.
  int Usage(const std::string& message);

  bool Done() const { return done_; }
  int ExitCode() const { return exitCode_; }
  const char* Tool() const { return tool_; }

 private:
  const char* tool_;
  const char* usage_;
  int argc_;
  char** argv_;
  int next_ = 1;
  bool operandsOnly_ = false;
  bool done_ = false;
  int exitCode_ = 0;
  std::string current_;
  std::string option_;        // the option whose value is being read
  std::string value_;         // the last value read, for BadValue
  bool hasInlineValue_ = false;
  std::string inlineValue_;
};

}  // namespace toolcli
