// The tools as a user runs them: one command-line convention for all of them, and input files that are
// not what they should be (a directory, a FIFO, a device, a huge file, a model the import library
// crashes or hangs on) refused with a message and exit code 1, never a crash or a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "data/Run.h"

namespace {

namespace fs = std::filesystem;

// Runs the tools and the make-data script as child processes and checks their exit code, stdout
// and stderr: 0 for success, 1 for a bad input file, 2 for a bad command line. The runs go through
// RunTool, which sends both streams to files in the scratch directory and reads them into an
// Outcome before the next run overwrites them. Tools lists the arguments for each tool, so two of
// the tests can put the same demands on the whole table.
struct Outcome {
  int exitCode = -1;
  std::string out, err;
};

// A file that is missing or empty gives an empty string.
std::string ReadAll(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs a program in the scratch directory with stdout and stderr apart. One that hangs is stopped (exit
// code 124), one that dies by a signal gets 128 + the signal.
Outcome RunTool(const ScratchDirectory& scratch, const std::string& program, const std::string& arguments) {
  const fs::path out = scratch.Path() / "stdout", err = scratch.Path() / "stderr";
  // timeout ends the program after 60 seconds and kills it 5 seconds later if it ignores that. The
  // arguments go to the shell as they are, so that they can hold several words; callers quote the
  // paths in them.
  const std::string command = "cd " + Quote(scratch.Path()) + " && timeout -k 5 60 " + Quote(program) + " " +
                              arguments + " >" + Quote(out) + " 2>" + Quote(err);
  const int status = std::system(command.c_str());
  Outcome outcome;
  // std::system returns a wait status, not an exit code, so it has to be unpacked. The value -1
  // means that the shell itself did not exit normally.
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = ReadAll(out);
  outcome.err = ReadAll(err);
  return outcome;
}

// Text without a newline is returned whole, because find then gives npos and substr takes
// everything.
std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
// Counts newlines, so a last line without one is not counted: "a\nb" gives 1. A check for 1
// therefore also demands that the message ends its line.
long Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// "{}" in a template stands for a path.
std::string Fill(std::string pattern, const std::string& path) {
  // Replaces every "{}", so "{} {}" names the same file twice. Each search starts again from the
  // beginning, so the path must not contain "{}" itself.
  for (std::size_t at; (at = pattern.find("{}")) != std::string::npos;) pattern.replace(at, 2, Quote(path));
  return pattern;
}

// The two templates are separate because a tool may name a file without reading it. The strings
// are shell text, so an argument that needs quoting must carry its quotes.
struct Tool {
  const char* name;
  const char* binary;
  std::string readsMissing;   // arguments naming a file that does not exist ({} = that file)
  std::string missingSays;    // after "PATH: error: "
  std::string reads;          // arguments that read one input file ({} = the file), or "" for none
};

// A tool added here is covered at once by the help, version, bad-option, missing-file and
// irregular-input checks. frame-bench takes part only when the build defines FRAME_BENCH, and its
// arguments keep the run tiny.
std::vector<Tool> Tools() {
  std::vector<Tool> tools = {
      {"shader-asm", SHADER_ASM, "{} -o /tmp/unused.vso", "cannot open: No such file or directory", "{} -o out.vso"},
      {"shader-compile", SHADER_COMPILE, "-T ps_2_0 -o out.pso {}", "cannot open: No such file or directory",
       "-T ps_2_0 -o out.pso {}"},
      {"shader-disasm", SHADER_DISASM, "{}", "cannot open: No such file or directory", "{}"},
      {"mesh-build", MESH_BUILD, "{} out.mesh", "cannot open: No such file or directory", "{} out.mesh"},
      {"mesh-convert", MESH_CONVERT, "{} out.mesh", "cannot open: No such file or directory", "{} out.mesh"},
      {"mesh-info", MESH_INFO, "{}", "cannot open: No such file or directory", "{}"},
      // The one file it names is the one it writes.
      {"texture-make", TEXTURE_MAKE, "wood {}", "cannot write", ""},
      {"image-compare", IMAGE_COMPARE, "{} {}", "cannot open: No such file or directory", "{} {}"},
#ifdef FRAME_BENCH
      {"frame-bench", FRAME_BENCH, "--no-gl --size 8x8 --seconds 0.01 --rounds 1 --mesh {}",
       "cannot open: No such file or directory", "--no-gl --size 8x8 --seconds 0.01 --rounds 1 --mesh {}"},
#endif
  };
  return tools;
}

TEST(ToolCommandLine, EveryToolAnswersHelpVersionABadFlagAndAMissingFile) {
  ScratchDirectory scratch;
  // The directory does not exist either, so the path serves for texture-make too: it cannot create
  // its output there.
  const std::string missing = "/nonexistent/input.file";
  for (const Tool& tool : Tools()) {
    const Outcome help = RunTool(scratch, tool.binary, "--help");
    EXPECT_EQ(help.exitCode, 0) << tool.name;
    // rfind with position 0 checks that the line starts with this text; the rest of the usage line
    // is free.
    EXPECT_EQ(FirstLine(help.out).rfind(std::string("usage: ") + tool.name, 0), 0u) << tool.name << "\n" << help.out;
    EXPECT_EQ(help.err, "") << tool.name;

    const Outcome version = RunTool(scratch, tool.binary, "--version");
    EXPECT_EQ(version.exitCode, 0) << tool.name;
    EXPECT_EQ(version.out, std::string(tool.name) + " (viewer) " + VIEWER_VERSION + "\n") << tool.name;
    EXPECT_EQ(version.err, "") << tool.name;

    const Outcome bad = RunTool(scratch, tool.binary, "--frobnicate");
    EXPECT_EQ(bad.exitCode, 2) << tool.name;
    // A bad option is answered on stderr alone and with exit code 2, which a script can tell from
    // the 1 for a bad file below.
    EXPECT_EQ(bad.err, std::string(tool.name) + ": bad option --frobnicate (try --help)\n") << tool.name;
    EXPECT_EQ(bad.out, "") << tool.name;

    const Outcome absent = RunTool(scratch, tool.binary, Fill(tool.readsMissing, missing));
    EXPECT_EQ(absent.exitCode, 1) << tool.name << "\n" << absent.err;
    // Only the first line is fixed, so a tool may add further lines after the error.
    EXPECT_EQ(FirstLine(absent.err), missing + ": error: " + tool.missingSays) << tool.name;
  }
}

TEST(ToolCommandLine, ABadValueOrAMissingOperandIsOneLineWithExitCode2) {
  struct Case {
    const char* binary;
    const char* arguments;
    const char* says;
  };
  // The scratch directory is empty and none of the named inputs exist there, so these complaints
  // must come before any file is opened; otherwise the exit code would be 1. Some entries stop
  // short of the range of allowed values, as only the start of the message is compared.
  const Case cases[] = {
      {SHADER_ASM, "in.asm -o", "shader-asm: -o needs a value (try --help)"},
      {SHADER_ASM, "in.asm", "shader-asm: no -o OUT given (try --help)"},
      {SHADER_DISASM, "", "shader-disasm: no input file given (try --help)"},
      {MESH_BUILD, "only.recipe", "mesh-build: needs RECIPE and OUT.mesh (try --help)"},
      {MESH_CONVERT, "--fit -1 a.obj b.mesh", "mesh-convert: bad value '-1' for --fit (a size above 0) (try --help)"},
      {MESH_CONVERT, "--time-limit soon a.obj b.mesh", "mesh-convert: bad value 'soon' for --time-limit"},
      {MESH_CONVERT, "--fit=abc a.obj b.mesh", "mesh-convert: bad value 'abc' for --fit"},
      {MESH_INFO, "", "mesh-info: no FILE.mesh given (try --help)"},
      {TEXTURE_MAKE, "wood out.png --size 300", "texture-make: bad value '300' for --size"},
      {TEXTURE_MAKE, "marble out.png", "texture-make: unknown kind 'marble' (wood, stone or fur) (try --help)"},
      {IMAGE_COMPARE, "a.png b.png --size 3x3", "image-compare: bad value '3x3' for --size"},
      {IMAGE_COMPARE, "a.png", "image-compare: needs FIRST.png and SECOND.png (try --help)"},
#ifdef FRAME_BENCH
      {FRAME_BENCH, "--rounds 0", "frame-bench: bad value '0' for --rounds (1 to 1000) (try --help)"},
#endif
  };
  ScratchDirectory scratch;
  for (const Case& c : cases) {
    const Outcome outcome = RunTool(scratch, c.binary, c.arguments);
    EXPECT_EQ(outcome.exitCode, 2) << c.binary << " " << c.arguments << "\n" << outcome.err;
    EXPECT_EQ(outcome.err.rfind(c.says, 0), 0u) << c.binary << " " << c.arguments << "\n" << outcome.err;
    EXPECT_EQ(Lines(outcome.err), 1) << c.binary << " " << c.arguments << "\n" << outcome.err;
    EXPECT_EQ(outcome.out, "") << c.binary << " " << c.arguments;
  }
}

TEST(ToolInputs, WhatIsNotARegularFileOfBoundedSizeIsRefusedWithoutBlocking) {
  ScratchDirectory scratch;
  const fs::path directory = scratch.Path() / "directory";
  fs::create_directory(directory);
  const fs::path fifo = scratch.Path() / "fifo";
  // Opening a FIFO for reading blocks until a writer appears, and none ever does here. A tool that
  // simply opened it would be stopped by RunTool's timeout and fail on the exit code.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Sparse: no disk space, but larger than any tool reads.
  const fs::path huge = scratch.Path() / "huge";
  // resize_file needs an existing file, so an empty one is created first.
  std::ofstream(huge).close();
  // 5 x 2^30 = 5368709120, the number in the expected message. The ull suffix keeps the shift in
  // 64 bits, as the result does not fit in an int.
  fs::resize_file(huge, 5ull << 30);
  struct Fixture {
    std::string path;
    std::string says;
  };
  // /dev/zero never ends, so reading it to the end would not finish. The message for the huge file
  // stops before the limit, which leaves the tools free to have different ones.
  const Fixture fixtures[] = {
      {directory.string(), "is a directory, not a regular file"},
      {fifo.string(), "is a FIFO, not a regular file"},
      {"/dev/zero", "is a character device, not a regular file"},
      {huge.string(), "is 5368709120 bytes, more than the "},
  };
  for (const Tool& tool : Tools()) {
    // A tool without an input file, such as texture-make, has nothing to refuse.
    if (tool.reads.empty()) continue;
    for (const Fixture& fixture : fixtures) {
      const Outcome outcome = RunTool(scratch, tool.binary, Fill(tool.reads, fixture.path));
      EXPECT_EQ(outcome.exitCode, 1) << tool.name << " " << fixture.path << "\n" << outcome.err;
      EXPECT_EQ(FirstLine(outcome.err).rfind(fixture.path + ": error: " + fixture.says, 0), 0u)
          << tool.name << " " << fixture.path << "\n" << outcome.err;
    }
  }
}

// The cut positions in the test below count bytes of this text, so a change to its wording moves
// them.
std::string PlyHeader(const char* format) {
  return std::string("ply\nformat ") + format +
         " 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
}

// Lays out the body as the header declares it: the vertex floats, one count byte, then the
// indices. Three vertices and one triangle make 36 + 1 + 12 = 49 bytes. The values are copied as
// they lie in memory, so the host must be little-endian.
std::string LittleEndian(const std::vector<float>& floats, const std::vector<int>& ints) {
  std::string bytes;
  for (float value : floats) bytes.append(reinterpret_cast<const char*>(&value), 4);
  bytes.push_back(3);
  for (int value : ints) bytes.append(reinterpret_cast<const char*>(&value), 4);
  return bytes;
}

// Files the import library (Assimp 5.2) crashes or never returns on; whatever it does, the tool reports
// the file and exits 1.
TEST(MeshConvert, AFileTheImportLibraryCrashesOrHangsOnIsABadFile) {
  const std::string ascii = PlyHeader("ascii") + "0 0 1\n1 0 1\n0 1 1\n3 0 1 2\n";
  std::string binary = PlyHeader("binary_little_endian") + LittleEndian({0, 0, 1, 1, 0, 1, 0, 1, 1}, {0, 1, 2});
  const auto mergeLastHeaderLines = [](std::string text) {
    // The 18 characters are "indices", the newline and "end_header". Only the newline changes, to
    // a space, so the header loses its closing line while the length and the data after it stay
    // the same.
    text.replace(text.find("indices\nend_header"), 18, "indices end_header");
    return text;
  };
  struct Case {
    const char* file;
    std::string bytes;
  };
  // With the ascii format the header takes 154 bytes. A cut at 40 ends two letters into the first
  // property line, and a cut at 157 leaves only "0 0" of the first vertex.
  const Case cases[] = {
      {"truncated.ply", ascii.substr(0, 40)},                          // hangs in the header
      {"cut-in-the-faces.ply", ascii.substr(0, 157)},                  // fails an assertion (abort)
      {"merged-header.ply", mergeLastHeaderLines(binary)},             // segmentation fault
      {"merged-header-ascii.ply", mergeLastHeaderLines(ascii)},        // hangs
  };
  ScratchDirectory scratch;
  for (const Case& c : cases) {
    const fs::path in = scratch.Write(c.file, c.bytes), out = scratch.Path() / "out.mesh";
    // The tool's own limit of 2 seconds must end a hang long before RunTool's 60, so an exit code
    // of 124 would mean that the limit did not work.
    const Outcome outcome = RunTool(scratch, MESH_CONVERT, "--time-limit 2 " + Quote(in) + " " + Quote(out));
    EXPECT_EQ(outcome.exitCode, 1) << c.file << "\n" << outcome.err;
    EXPECT_EQ(outcome.err.rfind(in.string() + ": error: ", 0), 0u) << c.file << "\n" << outcome.err;
    EXPECT_NE(FirstLine(outcome.err).find("import"), std::string::npos) << c.file << "\n" << outcome.err;
    // One line in all, so whatever the library prints as it dies must not reach the user.
    EXPECT_EQ(Lines(outcome.err), 1) << c.file << "\n" << outcome.err;
    // A failed conversion must leave no output behind. The cases share this path, so a leftover
    // would also fail the ones after it.
    EXPECT_FALSE(fs::exists(out)) << c.file;
  }
  // The same file whole converts, through the same child.
  const fs::path whole = scratch.Write("whole.ply", binary), out = scratch.Path() / "whole.mesh";
  // The undamaged twin of the merged binary file shows that the refusals come from the damage and
  // not from this kind of model.
  const Outcome converted = RunTool(scratch, MESH_CONVERT, Quote(whole) + " " + Quote(out));
  EXPECT_EQ(converted.exitCode, 0) << converted.err;
  EXPECT_EQ(converted.out, out.string() + ": 3 vertices, 1 triangles\n");
}

TEST(MeshInfo, ReportsEveryFileAndFailsWhenOneIsBad) {
  ScratchDirectory scratch;
  const std::string cube = (fs::path(SOURCE_DIR) / "data" / "cube.mesh").string();
  // Eight zero bytes are read as a mesh without vertices, which gives the first of the two errors
  // expected below.
  const fs::path empty = scratch.Write("empty.mesh", std::string(8, '\0'));
  const Outcome good = RunTool(scratch, MESH_INFO, Quote(cube) + " " + Quote(cube));
  EXPECT_EQ(good.exitCode, 0) << good.err;
  EXPECT_EQ(good.out.find("file: " + cube + "\n"), 0u) << good.out;
  // The same file is named twice and must be reported twice, with a blank line between the
  // reports.
  EXPECT_NE(good.out.find("\n\nfile: " + cube + "\n"), std::string::npos) << good.out;

  // The bad files stand between two good ones, so the last report appears only if the tool carries
  // on after an error. One bad file is enough to make the exit code 1.
  const Outcome mixed = RunTool(scratch, MESH_INFO, Quote(cube) + " " + Quote(empty) + " /nonexistent.mesh " + Quote(cube));
  EXPECT_EQ(mixed.exitCode, 1);
  std::size_t valid = 0;
  // Stepping at forward by one moves the search past the match just counted; without it the loop
  // would find the same one for ever.
  for (std::size_t at = 0; (at = mixed.out.find("valid: yes\n", at)) != std::string::npos; ++at) ++valid;
  EXPECT_EQ(valid, 2u) << mixed.out;
  // The errors come in the order of the arguments, and the good files add nothing to stderr.
  EXPECT_EQ(mixed.err, empty.string() + ": error: no vertices (the viewer cannot make a vertex buffer of 0 bytes)\n"
                       "/nonexistent.mesh: error: cannot open: No such file or directory\n");
}

TEST(MakeData, HelpPrintsTheUsageAndABadOptionOneLine) {
  ScratchDirectory scratch;
  // The script is started by its path, not through a named shell, so it must keep its execute
  // permission.
  const std::string script = (fs::path(SOURCE_DIR) / "scripts" / "make-data.sh").string();
  const Outcome help = RunTool(scratch, script, "--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(FirstLine(help.out).rfind("Rebuilds data/", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("--out DIR"), std::string::npos) << help.out;
  // A "set -" in the help would mean that lines of the script's own code were printed along with
  // the usage.
  EXPECT_EQ(help.out.find("set -"), std::string::npos) << help.out;
  const Outcome bad = RunTool(scratch, script, "--frobnicate");
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_EQ(bad.err, "make-data: bad option --frobnicate (try --help)\n");
}

}  // namespace
