#pragma once
// SpillFile: a private temporary file that the system deletes when the
// process ends, however it ends: on POSIX it is unlinked as soon as it is
// open (or never has a name at all), on Windows it is opened for this
// process alone with delete-on-close. Move-only; closed on destruction.
//
// Reads and writes name their offset, so several threads may use one file
// at once for places they do not share.
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace quarrow::base {

// The system's temporary folder (TMPDIR or /tmp; on Windows GetTempPathW).
// Throws quarrow::Failure when there is none.
std::filesystem::path temporary_folder();

class SpillFile {
 public:
  // Creates the file in `folder`; throws quarrow::Failure with the system's
  // text when it cannot be made there.
  explicit SpillFile(const std::filesystem::path& folder);
  SpillFile(SpillFile&& other) noexcept;
  SpillFile& operator=(SpillFile&& other) noexcept;
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;
  ~SpillFile();

  // Writes or reads `bytes` bytes at `offset`, whole; throws quarrow::Failure
  // with the system's text (a full disk among others).
  void write_at(uint64_t offset, const void* data, size_t bytes);
  void read_at(uint64_t offset, void* data, size_t bytes) const;

  const std::filesystem::path& folder() const { return folder_; }

 private:
  void close() noexcept;

  std::filesystem::path folder_;
#ifdef _WIN32
  void* handle_ = nullptr;  // a HANDLE
#else
  int fd_ = -1;
#endif
};

}  // namespace quarrow::base
