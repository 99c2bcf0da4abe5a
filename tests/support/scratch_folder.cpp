/*
 * Creates a randomly named folder under the system's temporary folder and deletes it with the
 * object. Reading, writing and listing work on paths below it, in binary mode so that line ends
 * stay as written.
 */
#include "support/scratch_folder.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "base/platform.h"

namespace quarrow::test_support {

ScratchFolder::ScratchFolder() {
  std::random_device seed;
  std::mt19937_64 random(uint64_t(seed()) << 32 | seed());
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("quarrow-test-" + std::to_string(random()));
    // create_directory returns false when the name already exists, so a folder of another process
    // is never taken over; the loop then tries a new number.
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a scratch folder in " + base::utf8_of(base));
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  // The error_code form reports failure without throwing, which a destructor must not do.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path ScratchFolder::operator/(std::string_view name) const {
  return path_ / base::path_of_utf8(name);
}

void ScratchFolder::write(std::string_view name, std::string_view content) const {
  auto file = *this / name;
  // Lets a name such as "a/b.txt" be written before its folder exists.
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(content.data(), std::streamsize(content.size()));
  if (!out) throw std::runtime_error("cannot write " + base::utf8_of(file));
}

std::string ScratchFolder::read(std::string_view name) const {
  std::ifstream in(*this / name, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> ScratchFolder::listing() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(base::utf8_of(e.path().filename()));
  // The directory iterator gives no particular order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quarrow::test_support
