// The tools' command line and input reader.
#include "ToolCli.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace toolcli {
namespace {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return nullptr;
}

// Opens without blocking (a FIFO would wait for a writer) and refuses what is not a regular file of
// at most `limit` bytes; -1 with the reason otherwise.
int OpenChecked(const std::string& path, std::uint64_t limit, std::uint64_t& size, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot open: ") + std::strerror(errno);
    return -1;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    error = std::string("cannot read: ") + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(status.st_mode)) {
    const char* kind = KindOf(status.st_mode);
    error = kind != nullptr ? std::string("is ") + kind + ", not a regular file" : "is not a regular file";
    ::close(fd);
    return -1;
  }
  size = static_cast<std::uint64_t>(status.st_size);
  if (size > limit) {
    error = "is " + std::to_string(size) + " bytes, more than the " + std::to_string(limit) + " this tool reads";
    ::close(fd);
    return -1;
  }
  return fd;
}

template <typename Container>
bool ReadInto(const std::string& path, std::uint64_t limit, Container& out, std::string& error) {
  std::uint64_t size = 0;
  const int fd = OpenChecked(path, limit, size, error);
  if (fd < 0) return false;
  out.clear();
  out.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  // Up to one byte past the size, to notice a file that grew beyond the limit while it was read. What follows
  // the size is read aside first, so that a file that did not grow is never copied into a larger container.
  typename Container::value_type aside[65536];
  while (true) {
    const bool past = got == out.size();
    if (past && out.size() > limit) break;
    const std::size_t room =
        past ? static_cast<std::size_t>(std::min<std::uint64_t>(limit + 1 - out.size(), sizeof aside)) : out.size() - got;
    const ssize_t n = ::read(fd, past ? &aside[0] : &out[got], room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::string("cannot read: ") + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    if (past) out.insert(out.end(), aside, aside + n);
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got > limit) {
    error = "grew past " + std::to_string(limit) + " bytes while it was read";
    return false;
  }
  out.resize(got);
  return true;
}

}  // namespace

const char* Version() { return VIEWER_VERSION; }

std::string FileErrorText(const std::string& path, const std::string& message, int line) {
  return path + (line > 0 ? "(" + std::to_string(line) + ")" : std::string()) + ": error: " + message;
}

int FileError(const std::string& path, const std::string& message, int line) {
  std::fprintf(stderr, "%s\n", FileErrorText(path, message, line).c_str());
  return kBadFile;
}

bool ReadFile(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>& bytes, std::string& error) {
  return ReadInto(path, limit, bytes, error);
}

bool ReadFile(const std::string& path, std::uint64_t limit, std::string& text, std::string& error) {
  return ReadInto(path, limit, text, error);
}

bool CheckFile(const std::string& path, std::uint64_t limit, std::string& error) {
  std::uint64_t size = 0;
  const int fd = OpenChecked(path, limit, size, error);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

Arguments::Arguments(const char* tool, const char* usage, int argc, char** argv)
    : tool_(tool), usage_(usage), argc_(argc), argv_(argv) {}

bool Arguments::Next() {
  while (!done_) {
    if (next_ >= argc_) return false;
    current_ = argv_[next_++];
    hasInlineValue_ = false;
    if (operandsOnly_) return true;
    if (current_ == "--") {
      operandsOnly_ = true;
      continue;
    }
    if (current_ == "--help" || current_ == "-h") {
      std::fputs(usage_, stdout);
      done_ = true;
      exitCode_ = 0;
      return false;
    }
    if (current_ == "--version") {
      std::printf("%s (viewer) %s\n", tool_, Version());
      done_ = true;
      exitCode_ = 0;
      return false;
    }
    return true;
  }
  return false;
}

bool Arguments::IsOption() const { return !operandsOnly_ && current_.size() > 1 && current_[0] == '-'; }

bool Arguments::Is(const char* name) {
  if (!IsOption()) return false;
  const std::size_t length = std::strlen(name);
  if (current_.compare(0, length, name) != 0) return false;
  if (current_.size() == length) {
    option_ = name;
    return true;
  }
  if (current_[length] != '=' || name[0] != '-' || name[1] != '-') return false;
  option_ = name;
  hasInlineValue_ = true;
  inlineValue_ = current_.substr(length + 1);
  return true;
}

bool Arguments::Value(std::string& value) {
  if (done_) return false;
  if (hasInlineValue_) {
    value = inlineValue_;
    hasInlineValue_ = false;
  } else if (next_ < argc_) {
    value = argv_[next_++];
  } else {
    Fail(option_ + " needs a value");
    return false;
  }
  value_ = value;
  return true;
}

bool Arguments::Number(double& value, double low, double high, const char* expected) {
  std::string text;
  if (!Value(text)) return false;
  char* end = nullptr;
  errno = 0;
  const double parsed = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(parsed) || parsed < low || parsed > high) {
    BadValue(expected);
    return false;
  }
  value = parsed;
  return true;
}

bool Arguments::Number(float& value, float low, float high, const char* expected) {
  double wide = 0;
  if (!Number(wide, low, high, expected)) return false;
  value = static_cast<float>(wide);
  return true;
}

bool Arguments::Whole(long& value, long low, long high, const char* expected) {
  std::string text;
  if (!Value(text)) return false;
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  const bool digitsOnly = !text.empty() && text.find_first_not_of("+-0123456789") == std::string::npos;
  if (!digitsOnly || *end != '\0' || errno != 0 || parsed < low || parsed > high) {
    BadValue(expected);
    return false;
  }
  value = parsed;
  return true;
}

void Arguments::BadOption() { Fail("bad option " + current_); }

void Arguments::BadValue(const std::string& expected) {
  Fail("bad value '" + value_ + "' for " + option_ + (expected.empty() ? "" : " (" + expected + ")"));
}

void Arguments::Fail(const std::string& message) {
  if (done_) return;
  std::fprintf(stderr, "%s: %s (try --help)\n", tool_, message.c_str());
  done_ = true;
  exitCode_ = kBadUsage;
}

int Arguments::Usage(const std::string& message) {
  Fail(message);
  return exitCode_;
}

}  // namespace toolcli
