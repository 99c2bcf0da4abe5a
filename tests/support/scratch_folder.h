#pragma once
// A fresh, empty folder under the system's temporary folder for one test,
// removed with everything in it when the test ends.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarrow::test_support {

class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` (UTF-8) in the folder.
  std::filesystem::path operator/(std::string_view name) const;

  // Writes `content` as the whole of the file `name` (a relative path, UTF-8).
  void write(std::string_view name, std::string_view content) const;
  // The whole of the file `name`; empty when it does not exist.
  std::string read(std::string_view name) const;
  // The names (UTF-8) of what the folder holds directly, sorted.
  std::vector<std::string> listing() const;

 private:
  std::filesystem::path path_;
};

}  // namespace quarrow::test_support
