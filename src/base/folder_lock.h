#pragma once
// An exclusive lock on a lock file, shared by every process that locks the
// same file: flock on POSIX systems, LockFileEx on Windows. The lock lasts
// as long as its FolderLock (or until the process ends, however it ends);
// the lock file itself is left in place, so that a waiting process and the
// holder always lock the same file.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>

namespace quarrow::base {

class FolderLock {
 public:
  // Opens (creating when missing) the lock file `path` and takes the lock,
  // trying again until `wait` has passed, or until `give_up` (if given) is
  // set. Empty when another holder kept it that long. Throws
  // quarrow::Failure with the system's text when the file cannot be opened
  // or locked for any other reason.
  static std::optional<FolderLock> acquire(const std::filesystem::path& path, std::chrono::milliseconds wait,
                                           const std::atomic<bool>* give_up = nullptr);

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();  // releases the lock

 private:
#ifdef _WIN32
  using Handle = void*;  // HANDLE
#else
  using Handle = int;    // file descriptor
#endif
  explicit FolderLock(Handle handle) : handle_(handle) {}
  void release() noexcept;

  std::optional<Handle> handle_;
};

}  // namespace quarrow::base
