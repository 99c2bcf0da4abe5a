/*
 * Implements temporary storage addressed by absolute offset, once over Win32 handles and once over
 * POSIX descriptors, with the same contract for both. The constructor creates a file that is
 * already set to vanish, write_at and read_at loop until the whole range is transferred, and close
 * releases the handle or descriptor. A null handle or a descriptor of -1 marks an object that owns
 * nothing; moves and close leave that mark, so each file is closed once. Failures go through
 * spill_failed, which names the folder and the cause.
 */
#include "base/spill_file.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "base/failure.h"
#include "base/platform.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace quarrow::base {
namespace {

// Each transfer is at most this, so that one call never asks for more than
// every system takes at once.
constexpr size_t kMostAtOnce = size_t{1} << 30;

// Callers pass the error text ready-made, so it is taken before the message is built here and
// before later calls can change the system's last error.
[[noreturn]] void spill_failed(const std::filesystem::path& folder, std::string_view what, const std::string& why) {
  throw Failure("cannot " + std::string(what) + " the temporary spill file in " + utf8_of(folder) + ": " + why);
}

#ifdef _WIN32
std::string windows_error_text() { return std::system_category().message(static_cast<int>(GetLastError())); }
#endif

}  // namespace

std::filesystem::path temporary_folder() {
#ifdef _WIN32
  wchar_t buffer[MAX_PATH + 2];
  // On success GetTempPathW returns the length without the terminating null; when the buffer is
  // too small it returns the size needed. Hence a result above MAX_PATH + 1 means that the buffer
  // holds no usable path.
  const DWORD units = GetTempPathW(MAX_PATH + 2, buffer);
  if (units == 0 || units > MAX_PATH + 1) throw Failure("there is no temporary folder: " + windows_error_text());
  return std::filesystem::path(std::wstring(buffer, units));
#else
  const char* named = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, since an empty path would otherwise put the file in the
  // current directory.
  return std::filesystem::path(named != nullptr && *named != '\0' ? named : "/tmp");
#endif
}

#ifdef _WIN32

SpillFile::SpillFile(const std::filesystem::path& folder) : folder_(folder) {
  // Shared by all threads of the process, so two files made in the same clock tick still get
  // different names.
  static std::atomic<unsigned> made{0};
  for (int tries = 0; tries < 100; ++tries) {
    const std::wstring name = L"quarrow-spill-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(made++) + L".tmp";
    const std::wstring path = (folder / name).wstring();
    // Share mode 0 keeps every other open out, and CREATE_NEW fails on an existing name instead of
    // opening it.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = h;
      return;
    }
    // Only a name collision is worth another try, with the next counter value; another error, such
    // as a folder that does not exist, would repeat.
    if (GetLastError() != ERROR_FILE_EXISTS) spill_failed(folder, "create", windows_error_text());
  }
  spill_failed(folder, "create", "no free name");
}

void SpillFile::close() noexcept {
  if (handle_ != nullptr) CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
}

void SpillFile::write_at(uint64_t offset, const void* data, size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    // The offset travels in the OVERLAPPED as two 32-bit halves: 5 GiB, 0x140000000, becomes
    // Offset 0x40000000 and OffsetHigh 1. The call therefore does not depend on the handle's
    // current position.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    // The limit is applied before the cast to DWORD, which would otherwise cut a size of 4 GiB or
    // more down to its low 32 bits.
    if (!WriteFile(static_cast<HANDLE>(handle_), p, static_cast<DWORD>(std::min(bytes, kMostAtOnce)), &done, &at))
      spill_failed(folder_, "write", windows_error_text());
    // A success that moved no bytes would leave the loop condition unchanged and repeat forever.
    if (done == 0) spill_failed(folder_, "write", "nothing written");
    p += done;
    offset += done;
    bytes -= done;
  }
}

void SpillFile::read_at(uint64_t offset, void* data, size_t bytes) const {
  char* p = static_cast<char*>(data);
  while (bytes > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    if (!ReadFile(static_cast<HANDLE>(handle_), p, static_cast<DWORD>(std::min(bytes, kMostAtOnce)), &done, &at))
      spill_failed(folder_, "read", windows_error_text());
    if (done == 0) spill_failed(folder_, "read", "the file ended early");
    p += done;
    offset += done;
    bytes -= done;
  }
}

SpillFile::SpillFile(SpillFile&& other) noexcept
    : folder_(std::move(other.folder_)), handle_(std::exchange(other.handle_, nullptr)) {}

SpillFile& SpillFile::operator=(SpillFile&& other) noexcept {
  if (this != &other) {
    // The file held so far must be closed before its handle is overwritten, or it would stay open
    // until the process ends. The self-assignment test above keeps this from closing the file
    // being moved.
    close();
    folder_ = std::move(other.folder_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

#else

SpillFile::SpillFile(const std::filesystem::path& folder) : folder_(folder) {
#ifdef O_TMPFILE
  // A file that never has a name; not every file system makes one.
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  // When this open fails for whatever reason, the named file below is tried, and only its failure
  // is reported.
  if (fd_ >= 0) return;
#endif
  std::string name = (folder / "quarrow-spill-XXXXXX").string();
  // mkostemp replaces the six X characters inside name, so the unlink below gets the real file
  // name.
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) spill_failed(folder, "create", last_system_error_text());
  if (::unlink(name.c_str()) != 0) {
    // The text is saved before close, which may change errno. The explicit close is needed because
    // a constructor that throws does not run the object's destructor.
    const std::string why = last_system_error_text();
    close();
    spill_failed(folder, "create", why);
  }
}

void SpillFile::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void SpillFile::write_at(uint64_t offset, const void* data, size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    // pwrite may take fewer bytes than asked, so the loop advances by what was done: 2.5 GiB needs
    // at least three calls, of at most 1 GiB each. It leaves the descriptor's file position alone,
    // which threads would otherwise share.
    const ssize_t done = ::pwrite(fd_, p, std::min(bytes, kMostAtOnce), static_cast<off_t>(offset));
    // A signal interrupted the call before anything was transferred; the same range is tried
    // again.
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) spill_failed(folder_, "write", last_system_error_text());
    if (done == 0) spill_failed(folder_, "write", "nothing written");
    p += done;
    offset += static_cast<uint64_t>(done);
    bytes -= static_cast<size_t>(done);
  }
}

void SpillFile::read_at(uint64_t offset, void* data, size_t bytes) const {
  char* p = static_cast<char*>(data);
  while (bytes > 0) {
    const ssize_t done = ::pread(fd_, p, std::min(bytes, kMostAtOnce), static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) spill_failed(folder_, "read", last_system_error_text());
    // pread returns 0 at the end of the file, so reading a range that reaches past the written
    // data fails rather than returning a partly filled buffer.
    if (done == 0) spill_failed(folder_, "read", "the file ended early");
    p += done;
    offset += static_cast<uint64_t>(done);
    bytes -= static_cast<size_t>(done);
  }
}

SpillFile::SpillFile(SpillFile&& other) noexcept
    : folder_(std::move(other.folder_)), fd_(std::exchange(other.fd_, -1)) {}

SpillFile& SpillFile::operator=(SpillFile&& other) noexcept {
  if (this != &other) {
    close();
    folder_ = std::move(other.folder_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

#endif

SpillFile::~SpillFile() { close(); }

}  // namespace quarrow::base
