/*
 * Opens a lock file and tries a non-blocking exclusive lock again and again until it is taken, the
 * time is up or the caller's flag is set. Each system supplies the same three functions to open,
 * try and close, and the class code below them is shared. A filled handle_ means that this object
 * has to close the file, whether or not the lock was taken; a move hands that duty on and empties
 * the source.
 */
#include "base/folder_lock.h"

#include <cerrno>
#include <thread>
#include <utility>

#include "base/failure.h"
#include "base/platform.h"

#ifdef _WIN32
#include "base/windows_api.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace quarrow::base {
namespace {

constexpr std::chrono::milliseconds kRetryPause{50};

[[noreturn]] void lock_failed(const std::filesystem::path& path, const std::string& why) {
  throw Failure("cannot lock " + utf8_of(path) + ": " + why);
}

// For each system: open the lock file; take the lock if it is free now (true
// when taken, false when another holds it); close the file, which releases it.
#ifdef _WIN32
using Handle = HANDLE;

Handle open_lock_file(const std::filesystem::path& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) lock_failed(path, windows_error_text(GetLastError()));
  return h;
}

bool try_lock(Handle h, const std::filesystem::path& path) {
  OVERLAPPED at{};
  // The range is one byte at offset 0, which Windows can lock even in an empty file. The unlock
  // must name the same range.
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
  const DWORD err = GetLastError();
  if (err == ERROR_LOCK_VIOLATION) return false;
  lock_failed(path, windows_error_text(err));
}

void close_lock_file(Handle h) noexcept {
  OVERLAPPED at{};
  UnlockFileEx(h, 0, 1, 0, &at);
  CloseHandle(h);
}
#else
using Handle = int;

Handle open_lock_file(const std::filesystem::path& path) {
  // A flock belongs to the open file, not to the process: without O_CLOEXEC a program started from
  // here would inherit the descriptor and keep the lock after this process closed its own.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) lock_failed(path, last_system_error_text());
  return fd;
}

bool try_lock(Handle fd, const std::filesystem::path& path) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    // A signal (EINTR) only repeats the attempt.
    if (errno != EINTR) lock_failed(path, last_system_error_text());
  }
  return true;
}

void close_lock_file(Handle fd) noexcept { ::close(fd); }
#endif

}  // namespace

std::optional<FolderLock> FolderLock::acquire(const std::filesystem::path& path, std::chrono::milliseconds wait,
                                              const std::atomic<bool>* give_up) {
  FolderLock lock(open_lock_file(path));  // closes the file on every way out but success
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!try_lock(*lock.handle_, path)) {
    // Checked after an attempt, so a wait of 0 still tries once. With a wait of 120 ms the tries
    // come at about 0, 50, 100 and 150 ms.
    if (std::chrono::steady_clock::now() >= deadline || (give_up && *give_up)) return std::nullopt;
    std::this_thread::sleep_for(kRetryPause);
  }
  return lock;
}

FolderLock::FolderLock(FolderLock&& other) noexcept : handle_(std::exchange(other.handle_, std::nullopt)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is let go before the other is taken over; the self-assignment check
    // keeps an object from dropping its own.
    release();
    handle_ = std::exchange(other.handle_, std::nullopt);
  }
  return *this;
}

FolderLock::~FolderLock() { release(); }

void FolderLock::release() noexcept {
  if (handle_) close_lock_file(static_cast<Handle>(*handle_));
  // Emptying the handle makes a second release do nothing, so the descriptor is not closed twice.
  handle_.reset();
}

}  // namespace quarrow::base
