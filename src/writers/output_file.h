#pragma once
// Writing a file beside its target and putting it in place only when whole.
//
// TempPath reserves a new, unique file name in the target's folder (the file
// is created empty and exclusively). replace_target() moves it over the
// target, replacing an existing file; until then the target is untouched.
// Destroying a TempPath that has not replaced its target removes the file.
// The name is "~", the target's file name, a point, 12 lower-case
// hexadecimal digits and ".tmp": the start-up clean-up knows it by that form.
//
// OutputFile streams bytes into a TempPath through one large buffer. The
// writers format straight into that buffer: reserve(n) gives room for n
// bytes, advance(end) takes what was written. commit() flushes, closes and
// replaces the target. Every failure throws quarrow::Failure naming the path.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform.h"

namespace quarrow::writers {

class TempPath {
 public:
  explicit TempPath(const std::filesystem::path& target);
  ~TempPath();
  TempPath(const TempPath&) = delete;
  TempPath& operator=(const TempPath&) = delete;

  const std::filesystem::path& path() const { return temp_; }
  const std::filesystem::path& target() const { return target_; }
  void replace_target();

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  bool done_ = false;
};

// TempFolder reserves a new, unique folder beside a target, under a name of
// the same form as a TempPath's (every character of the target's name
// outside ASCII as "_"), for the workbook library's temporary files while
// the target is written. Destroying it removes the folder and all it holds.
class TempFolder {
 public:
  explicit TempFolder(const std::filesystem::path& target);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

// Whether `name` is one that the workbook library gives its temporary files
// in a TempFolder: "tmp." and ten ASCII letters or digits. The library
// removes each file's name as soon as it has opened it (on Windows, at its
// close), so only a run killed in between leaves one.
bool is_temp_folder_entry_name(std::string_view name);

// "Cannot write {path}: {text}", the one form of file failures.
[[noreturn]] void throw_file_failure(const std::filesystem::path& path, const std::string& text);

class OutputFile {
 public:
  static constexpr size_t kBufferBytes = 1 << 20;

  explicit OutputFile(const std::filesystem::path& target);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Room for at least n (<= kBufferBytes) bytes at the returned position.
  char* reserve(size_t n) {
    if (static_cast<size_t>(end_ - pos_) < n) flush();
    return pos_;
  }
  // REQUIRES: end lies within the room the last reserve() gave.
  void advance(char* end) { pos_ = end; }

  void put(char c) { *reserve(1) = c; ++pos_; }
  void write(std::string_view s) {
    if (s.size() <= static_cast<size_t>(end_ - pos_)) {
      std::memcpy(pos_, s.data(), s.size());
      pos_ += s.size();
    } else {
      write_long(s);
    }
  }

  void commit();

 private:
  void flush();
  void write_long(std::string_view s);

  TempPath temp_;
  base::File file_;
  std::vector<char> buffer_;
  char* pos_ = nullptr;
  char* end_ = nullptr;
};

}  // namespace quarrow::writers
