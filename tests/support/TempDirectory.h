// A fresh working directory for one test: created, entered, and removed again afterwards.
#pragma once

#include <filesystem>
#include <cstddef>
#include <fstream>
#include <random>
#include <string>

// Moves the process into a new, randomly named folder under the system's temporary path for as
// long as the object lives, then moves back and deletes it. The current directory belongs to the
// whole process, so objects must be nested, not interleaved. Write is static and resolves names
// against the current directory, so it needs a live object to land in the folder.
class TempDirectory {
 public:
  TempDirectory() : previous_(std::filesystem::current_path()) {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("viewer-test-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
    std::filesystem::current_path(path_);
  }
  ~TempDirectory() {
    // Leaves the folder before deleting it, since some platforms refuse to remove a current
    // directory.
    std::filesystem::current_path(previous_);
    // With an error code remove_all reports failure instead of throwing, which a destructor must
    // not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would restore the old directory and delete the folder while the other object still used
  // it.
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  // Writes a file (and its folders) relative to the directory.
  static void Write(const std::string& name, const void* bytes, size_t size) {
    const std::filesystem::path file(name);
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
  }
  static void Write(const std::string& name, const std::string& bytes) { Write(name, bytes.data(), bytes.size()); }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};
