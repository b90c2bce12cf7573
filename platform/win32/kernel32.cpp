// kernel32 over POSIX: the performance counter, file attributes, file handles, errors, Sleep, fopen_s.
#include <windows.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "journal/journal.h"
#include "settings/settings.h"
#include "win32/internal.h"

namespace platform::win32 {
namespace {

// The one tick unit of both clocks behind QueryPerformanceCounter, and the value
// QueryPerformanceFrequency reports. A caller divides a difference of counts by it to get seconds,
// so a count in other units would make time run at the wrong rate.
constexpr int64_t kCounterFrequency = 10'000'000;  // 100 ns ticks
// The frame clock multiplies ticks that come from settings, while the real clock converts to this
// frequency. Changing only one of the two constants would put them on different scales, so the
// build stops instead.
static_assert(kCounterFrequency == settings::kTicksPerSecond);

// One value per thread, as on Windows, so a failure on one thread does not overwrite the error
// another is about to read. Successful calls here leave it alone, except CreateFileA, which sets
// it on success too.
thread_local DWORD lastError = ERROR_SUCCESS;

// What a file handle stands for. The table owns the descriptor from CreateFileA until CloseHandle
// erases the record and closes it.
struct OpenFile {
  int descriptor = -1;
  // Kept from the access asked for, not from the descriptor: a handle opened with no rights at all
  // still has a readable O_RDONLY descriptor, and this flag is what makes ReadFile refuse it.
  bool canRead = false;
};

// Handles are numbers looked up here, not pointers or descriptors. The counter only goes up
// (0x1000, 0x1004, ...), so a closed handle's number is not given to a later file and using it
// again fails the lookup.
struct FileTable {
  std::map<uintptr_t, OpenFile> files;
  uintptr_t next = 0x1000;
};

// Built on first use, so it does not depend on the order in which static objects of different
// source files are initialized.
FileTable& Files() {
  static FileTable table;
  return table;
}

// Null for a number the table does not hold, which covers a null handle, INVALID_HANDLE_VALUE and
// closed handles. The pointer survives the opening of other files, since a std::map does not move
// its nodes, but not the closing of this one.
OpenFile* FileOf(HANDLE handle) {
  FileTable& table = Files();
  const auto found = table.files.find(reinterpret_cast<uintptr_t>(handle));
  return found == table.files.end() ? nullptr : &found->second;
}

// Windows takes either slash; POSIX only the forward one.
std::string PosixPath(const char* path) {
  // Works on a copy because the caller's text is const: "maps\town\a.dat" becomes
  // "maps/town/a.dat".
  std::string result(path);
  for (char& c : result)
    if (c == '\\') c = '/';
  return result;
}

// Missing file or missing folder on the way to it, as Windows tells them apart.
DWORD MissingError(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // Without a slash the folder is the current one, and with the only slash in front it is the
  // root. Both are taken to exist, so only the file can be missing.
  if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
  struct stat folder {};
  const std::string parent = path.substr(0, slash);
  // For "saves/slot1.dat" the parent is "saves". If that is absent or is not a folder the path is
  // at fault, otherwise just the file. This stat may change errno, which does no harm because the
  // callers passed its value on beforehand.
  if (stat(parent.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

// The path matters only for ENOENT, where the file system is asked again to tell the two Windows
// errors apart. Calls on an open descriptor have no path to give.
DWORD ErrorOfErrno(int error, const std::string& path) {
  switch (error) {
    case ENOENT: return MissingError(path);
    // Some part of the path before the last is a file, so the path cannot be followed.
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EFAULT: return ERROR_NOACCESS;
    default: return ERROR_INVALID_PARAMETER;
  }
}

}  // namespace
}  // namespace platform::win32

using namespace platform;
using platform::win32::Hex;

namespace platform::win32 {
// Outside the unnamed namespace because the layer's other source files call it through internal.h.
// It writes the same variable that GetLastError reads.
void SetError(DWORD error) { lastError = error; }
// Where a 32-bit Windows program's image is loaded by default.
HINSTANCE ProgramInstance() { return reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x00400000)); }
}  // namespace platform::win32

DWORD WINAPI GetLastError(void) {
  journal::Record("GetLastError");
  journal::ShouldFail("GetLastError");  // cannot fail
  return win32::lastError;
}

void WINAPI SetLastError(DWORD error) {
  journal::Record("SetLastError", error);
  journal::ShouldFail("SetLastError");  // cannot fail
  win32::lastError = error;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  journal::Record("QueryPerformanceFrequency", static_cast<const void*>(frequency));
  // Tested before the forced failure, because that branch writes a zero through the pointer.
  if (frequency == nullptr) {
    win32::SetError(ERROR_NOACCESS);
    return FALSE;
  }
  if (journal::ShouldFail("QueryPerformanceFrequency")) {
    frequency->QuadPart = 0;
    win32::SetError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  frequency->QuadPart = win32::kCounterFrequency;
  return TRUE;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count) {
  journal::Record("QueryPerformanceCounter", static_cast<const void*>(count));
  if (count == nullptr) {
    win32::SetError(ERROR_NOACCESS);
    return FALSE;
  }
  if (journal::ShouldFail("QueryPerformanceCounter")) {
    count->QuadPart = 0;
    win32::SetError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  // The three sources have a fixed order: a count forced by the journal wins over the frame clock,
  // which wins over the real one.
  if (const std::optional<int64_t> forced = journal::ClockOverride()) {
    count->QuadPart = *forced;
    return TRUE;
  }
  // PLATFORM_FRAME_TIME: a clock that counts frames, so that a run's pictures do not depend on its speed.
  if (const int64_t ticksPerFrame = settings::Get().frameTicks; ticksPerFrame >= 0) {
    // The count stands still within a frame. With 166,667 ticks per frame and 3 frames begun it is
    // 500,001, about 0.05 s. A setting of 0 holds the clock at 0, and a negative one selects the
    // real clock below.
    count->QuadPart = win32::GetState().framesBegun * ticksPerFrame;
    return TRUE;
  }
  using namespace std::chrono;
  // steady_clock never goes backwards when the system time is changed, so differences stay
  // non-negative. The cast drops fractions of a tick: 1,234,567,890 ns gives 12,345,678.
  count->QuadPart = duration_cast<duration<int64_t, std::ratio<1, win32::kCounterFrequency>>>(
                        steady_clock::now().time_since_epoch())
                        .count();
  return TRUE;
}

DWORD WINAPI GetFileAttributesA(LPCSTR fileName) {
  journal::Record("GetFileAttributesA", fileName);
  if (journal::ShouldFail("GetFileAttributesA")) {
    win32::SetError(ERROR_ACCESS_DENIED);
    return INVALID_FILE_ATTRIBUTES;
  }
  // Caught before lstat, whose ENOENT for an empty name would come out as ERROR_FILE_NOT_FOUND
  // instead of the path error given here.
  if (fileName == nullptr || *fileName == '\0') {
    win32::SetError(fileName == nullptr ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  const std::string path = win32::PosixPath(fileName);
  struct stat status {};
  // As on Windows, a symbolic link is seen itself, not what it points to: it exists even when dangling.
  if (lstat(path.c_str(), &status) != 0) {
    win32::SetError(win32::ErrorOfErrno(errno, path));
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISLNK(status.st_mode)) {
    struct stat target {};
    // The second stat follows the link. It fails for a dangling one, which is then reported as a
    // link without the directory flag.
    const bool toFolder = stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    return FILE_ATTRIBUTE_REPARSE_POINT | (toFolder ? FILE_ATTRIBUTE_DIRECTORY : 0);
  }
  // Returns before the permission test, so a folder without write permission is not reported as
  // read-only.
  if (S_ISDIR(status.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  // Windows' read-only flag is the file's own, whoever asks: no write permission for anyone.
  return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

// Turns the access and disposition into open flags, opens the file, refuses what is not a regular
// file and enters the descriptor in the table. The share mode, security attributes, flags and
// template are journalled but have no effect on the open.
HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                          DWORD flagsAndAttributes, HANDLE templateFile) {
  journal::Record("CreateFileA", fileName, Hex(desiredAccess), Hex(shareMode),
                  static_cast<const void*>(securityAttributes), creationDisposition, Hex(flagsAndAttributes),
                  templateFile);
  if (journal::ShouldFail("CreateFileA")) {
    win32::SetError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (fileName == nullptr) {
    win32::SetError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Share modes have no POSIX counterpart; other processes may open the file regardless.
  constexpr DWORD kGenericAll = 0x10000000;
  constexpr DWORD kReadRights = GENERIC_READ | kGenericAll | 0x00000001 /* FILE_READ_DATA */;
  constexpr DWORD kWriteRights = GENERIC_WRITE | kGenericAll | 0x00000002 /* FILE_WRITE_DATA */ | 0x00000004 /* APPEND */;
  // Any one of the rights is enough. An access of 0 sets neither flag: the file is opened
  // O_RDONLY, its size can be asked for, but ReadFile refuses the handle.
  const bool read = (desiredAccess & kReadRights) != 0;
  const bool write = (desiredAccess & kWriteRights) != 0;
  // O_CLOEXEC keeps the descriptor from leaking into programs started with exec.
  int flags = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
  switch (creationDisposition) {
    // O_EXCL makes open fail with EEXIST when the name is taken, which ErrorOfErrno turns into
    // ERROR_FILE_EXISTS.
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default:
      win32::SetError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  // POSIX leaves O_TRUNC on a read-only open undefined, so the two truncating dispositions need
  // write access. CREATE_NEW and OPEN_ALWAYS go on without it and may create an empty file.
  if ((flags & (O_CREAT | O_TRUNC)) != 0 && !write) {
    if (creationDisposition == TRUNCATE_EXISTING || creationDisposition == CREATE_ALWAYS) {
      win32::SetError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
  }
  const std::string path = win32::PosixPath(fileName);
  struct stat before {};
  // Must be asked before open, which may create the file. Afterwards the answer needed for
  // ERROR_ALREADY_EXISTS would be lost.
  const bool existed = stat(path.c_str(), &before) == 0;
  if (existed && S_ISDIR(before.st_mode)) {
    win32::SetError(ERROR_ACCESS_DENIED);  // a folder needs FILE_FLAG_BACKUP_SEMANTICS, which is not offered
    return INVALID_HANDLE_VALUE;
  }
  // Without blocking: opening a FIFO would otherwise wait for a writer, possibly forever.
  const int descriptor = open(path.c_str(), flags | O_NONBLOCK, 0666);
  if (descriptor < 0) {
    win32::SetError(win32::ErrorOfErrno(errno, path));
    return INVALID_HANDLE_VALUE;
  }
  // Only regular files are files here: a FIFO, socket or device is refused as a folder is.
  struct stat status {};
  // Asks the descriptor, not the path, so the check is about the very object that was opened even
  // if the name has since come to mean another.
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor);
    win32::SetError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // Non-blocking mode was wanted for the open alone. Only that bit is cleared, and the other
  // status flags are written back as they were.
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  win32::FileTable& table = win32::Files();
  // The handle comes from the table's counter and not from the descriptor, since descriptor 0
  // would look like a null handle.
  const HANDLE handle = reinterpret_cast<HANDLE>(table.next);
  table.next += 4;
  table.files[reinterpret_cast<uintptr_t>(handle)] = {descriptor, read};
  const bool reportsExisting = creationDisposition == OPEN_ALWAYS || creationDisposition == CREATE_ALWAYS;
  // Set on success too: with these two dispositions a caller learns only from the last error
  // whether the file was already there, so an older value must not remain.
  win32::SetError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL WINAPI GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
  journal::Record("GetFileSizeEx", file, static_cast<const void*>(size));
  if (journal::ShouldFail("GetFileSizeEx")) {
    win32::SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The handle is judged before the pointer, so a call with both wrong reports
  // ERROR_INVALID_HANDLE.
  const win32::OpenFile* open = win32::FileOf(file);
  if (open == nullptr) {
    win32::SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (size == nullptr) {
    win32::SetError(ERROR_NOACCESS);
    return FALSE;
  }
  struct stat status {};
  // Asks for the size at each call, so a file that has grown since it was opened reports its
  // present length.
  if (fstat(open->descriptor, &status) != 0) {
    win32::SetError(win32::ErrorOfErrno(errno, ""));
    return FALSE;
  }
  size->QuadPart = static_cast<LONGLONG>(status.st_size);
  return TRUE;
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  journal::Record("ReadFile", file, static_cast<const void*>(buffer), bytesToRead, static_cast<const void*>(bytesRead),
                  static_cast<const void*>(overlapped));
  // Cleared before any check, so that the early failures below report no bytes instead of the
  // caller's old value.
  if (bytesRead != nullptr) *bytesRead = 0;
  if (journal::ShouldFail("ReadFile")) {
    win32::SetError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  const win32::OpenFile* open = win32::FileOf(file);
  if (open == nullptr) {
    win32::SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!open->canRead) {
    win32::SetError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // A null buffer is accepted for a read of 0 bytes: the loop does not run and the call succeeds.
  if (buffer == nullptr && bytesToRead > 0) {
    win32::SetError(ERROR_NOACCESS);
    return FALSE;
  }
  // A synchronous handle reads at the overlapped record's offset when one is given.
  off_t offset = overlapped != nullptr
                     ? static_cast<off_t>((static_cast<uint64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset)
                     : -1;
  DWORD total = 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (total < bytesToRead) {
    // One read may return less than asked, so each round continues after the bytes already held.
    // With OffsetHigh 1 and Offset 0x10 the reading starts at 0x100000010; an offset of -1 means
    // no record was given, and the descriptor's own position is used.
    const ssize_t got = offset >= 0 ? pread(open->descriptor, bytes + total, bytesToRead - total, offset + total)
                                    : read(open->descriptor, bytes + total, bytesToRead - total);
    if (got < 0) {
      // A signal arrived before anything was read. The round is repeated and total stays as it is.
      if (errno == EINTR) continue;
      // Bytes from earlier rounds are already in the buffer, so they are counted even though the
      // call fails.
      if (bytesRead != nullptr) *bytesRead = total;
      win32::SetError(win32::ErrorOfErrno(errno, ""));
      return FALSE;
    }
    if (got == 0) break;  // end of file: success with fewer bytes
    // Asked for 10,000 bytes with 6,000 left, the first round adds 6,000 and the next gets 0,
    // which ends the loop: TRUE with 6,000 read.
    total += static_cast<DWORD>(got);
  }
  if (bytesRead != nullptr) *bytesRead = total;
  // Windows keeps the number of bytes transferred in this field of the record.
  if (overlapped != nullptr) overlapped->InternalHigh = total;
  return TRUE;
}

// Knows only the handles CreateFileA gave out; any other value fails with ERROR_INVALID_HANDLE.
BOOL WINAPI CloseHandle(HANDLE object) {
  journal::Record("CloseHandle", object);
  if (journal::ShouldFail("CloseHandle")) {
    win32::SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  win32::FileTable& table = win32::Files();
  const auto found = table.files.find(reinterpret_cast<uintptr_t>(object));
  if (found == table.files.end()) {
    win32::SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Copied first, because erase destroys the record that found points to.
  const int descriptor = found->second.descriptor;
  table.files.erase(found);
  // The handle is gone whatever close returns. EINTR counts as success: Linux has released the
  // descriptor by then, and a second close could hit one that was opened meanwhile.
  if (close(descriptor) != 0 && errno != EINTR) {
    win32::SetError(win32::ErrorOfErrno(errno, ""));
    return FALSE;
  }
  return TRUE;
}

void WINAPI Sleep(DWORD milliseconds) {
  journal::Record("Sleep", milliseconds);
  journal::ShouldFail("Sleep");  // cannot fail
  // Zero means giving up the rest of the time slice, not waiting.
  if (milliseconds == 0) {
    std::this_thread::yield();
  } else if (milliseconds != 0xFFFFFFFF) {  // INFINITE would never return on one thread
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
  journal::Record("GetModuleHandleA", moduleName);
  // Only the program's own image, asked for with null, has a handle. A name such as "kernel32.dll"
  // fails like a module that is not loaded.
  if (journal::ShouldFail("GetModuleHandleA") || moduleName != nullptr) {
    win32::SetError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return win32::ProgramInstance();
}

// Reports through its return value, an errno code, and leaves the last error alone. The stream is
// not entered in the handle table, so it is closed with fclose and not CloseHandle.
errno_t fopen_s(FILE** file, const char* path, const char* mode) {
  journal::Record("fopen_s", static_cast<const void*>(file), path, mode);
  if (file == nullptr) return EINVAL;
  *file = nullptr;
  if (journal::ShouldFail("fopen_s")) return EACCES;
  if (path == nullptr || mode == nullptr || *mode == '\0') return EINVAL;
  // "rt,ccs=UTF-8" becomes "r", while "w+b" passes unchanged.
  std::string posixMode;
  for (const char* c = mode; *c != '\0' && *c != ','; ++c)  // "t" and ",ccs=" are Windows-only
    if (*c != 't') posixMode += *c;
  const std::string posixPath = win32::PosixPath(path);
  // fopen's flags, opened without blocking (a FIFO would wait for a writer) and checked before the stream
  // is made: the Windows runtime opens files only, not folders, pipes or devices.
  const bool plus = posixMode.find('+') != std::string::npos;
  int flags = O_CLOEXEC | O_NONBLOCK;
  // A mode such as "t" leaves nothing over. Index 0 of an empty std::string is the terminating
  // zero, so it ends in the default branch.
  switch (posixMode[0]) {
    case 'r': flags |= plus ? O_RDWR : O_RDONLY; break;
    case 'w': flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags |= (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: return EINVAL;
  }
  // With "wx" an existing file makes open fail with EEXIST before anything is truncated.
  if (posixMode.find('x') != std::string::npos) flags |= O_EXCL;
  const int descriptor = open(posixPath.c_str(), flags, 0666);
  if (descriptor < 0) return errno != 0 ? errno : EINVAL;
  struct stat status {};
  // Opening a folder for reading succeeds on POSIX, so it has to be refused here, and the
  // descriptor closed since no stream owns it yet.
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor);
    return EACCES;
  }
  // The stream expects blocking reads and writes. O_APPEND is among the flags written back, so
  // appending still works.
  fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
  // fdopen neither creates nor truncates, which is why the flags above had to do it. From here on
  // the stream owns the descriptor and fclose closes it.
  FILE* opened = fdopen(descriptor, posixMode.c_str());
  if (opened == nullptr) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    close(descriptor);
    return error != 0 ? error : EINVAL;
  }
  *file = opened;
  return 0;
}
