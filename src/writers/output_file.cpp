/*
 * Writes output under a temporary name in the target's own folder and moves it over the target
 * only at the end. Bytes gather in a buffer, go to the temporary file whenever it fills, and reach
 * the target's name through commit(), which must come last. If an exception or early exit skips
 * that step, the destructors remove the temporary entry and the target stays as it was.
 */
#include "writers/output_file.h"

#include <algorithm>
#include <cerrno>
#include <random>
#include <system_error>

#include "base/failure.h"
#include "base/platform.h"

namespace quarrow::writers {
namespace {

// A new name of the partial form for `name` beside `target`, made by
// `create` (true: made; false with `error` set: not made, file_exists when
// the name is taken).
template <typename Create>
std::filesystem::path reserve_beside(const std::filesystem::path& target, const std::string& name, Create&& create) {
  std::random_device seed;
  // The shift binds tighter than the xor, so two draws fill the high and low halves of the seed.
  std::mt19937_64 random(static_cast<uint64_t>(seed()) << 32 ^ seed());
  const std::filesystem::path folder = target.parent_path();
  std::error_code error;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[24];
    // The mask keeps 48 bits, so the number has exactly 12 hex digits: 17 characters with the
    // point and ".tmp", 18 with the terminator.
    std::snprintf(suffix, sizeof suffix, ".%012llx.tmp",
                  static_cast<unsigned long long>(random() & 0xffffffffffffULL));
    std::filesystem::path candidate = folder / base::path_of_utf8("~" + name + suffix);
    if (create(candidate, error)) return candidate;
    // Only a taken name is worth another try; any other error would meet the next name too.
    if (error != std::errc::file_exists) break;
  }
  throw_file_failure(target, error.message());
}

}  // namespace

void throw_file_failure(const std::filesystem::path& path, const std::string& text) {
  throw Failure("Cannot write " + base::utf8_of(path) + ": " + text);
}

TempPath::TempPath(const std::filesystem::path& target)
    : target_(target),
      temp_(reserve_beside(target, base::utf8_of(target.filename()),
                           [](const std::filesystem::path& candidate, std::error_code& error) {
        return static_cast<bool>(base::open_file(candidate, base::FileMode::create_new, error));
      })) {}

TempPath::~TempPath() {
  if (done_) return;
  // The error_code overload keeps a failed removal from throwing out of a destructor.
  std::error_code ec;
  std::filesystem::remove(temp_, ec);
}

void TempPath::replace_target() {
  if (const std::error_code error = base::replace_file(temp_, target_)) throw_file_failure(target_, error.message());
  // Set only after a successful move, so a failed one still leaves the temporary file to the
  // destructor.
  done_ = true;
}

// The target's file name with every character outside ASCII as "_": the
// folder's name reaches libraries that open files by narrow names (in the
// ANSI code page on Windows).
std::string ascii_name_of(const std::filesystem::path& target) {
  std::string name;
  // In UTF-8, "é.csv" starts with C3 A9: C3 gives "_", the continuation byte A9 gives nothing, and
  // the result is "_.csv".
  for (const char c : base::utf8_of(target.filename()))
    if (static_cast<unsigned char>(c) < 0x80) name += c;
    else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) name += '_';  // one for each character
  return name;
}

TempFolder::TempFolder(const std::filesystem::path& target)
    : folder_(reserve_beside(target, ascii_name_of(target),
                             [](const std::filesystem::path& candidate, std::error_code& error) {
        if (std::filesystem::create_directory(candidate, error)) return true;
        // create_directory reports an existing folder as false without an error, which would end
        // the retries in reserve_beside.
        if (!error) error = std::make_error_code(std::errc::file_exists);  // the name is taken
        return false;
      })) {}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

bool is_temp_folder_entry_name(std::string_view name) {
  constexpr std::string_view kStart = "tmp.";
  constexpr size_t kRandomChars = 10;
  if (!name.starts_with(kStart) || name.size() != kStart.size() + kRandomChars) return false;
  return std::all_of(name.begin() + kStart.size(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

OutputFile::OutputFile(const std::filesystem::path& target) : temp_(target), buffer_(kBufferBytes) {
  std::error_code error;
  file_ = base::open_file(temp_.path(), base::FileMode::write, error);
  if (!file_) throw_file_failure(target, error.message());
  pos_ = buffer_.data();
  end_ = buffer_.data() + buffer_.size();
}

// Members die in reverse order, so file_ closes before temp_ removes the file, which Windows may
// refuse while it is open.
OutputFile::~OutputFile() = default;

void OutputFile::flush() {
  const size_t n = static_cast<size_t>(pos_ - buffer_.data());
  if (n > 0 && std::fwrite(buffer_.data(), 1, n, file_.get()) != n)
    throw_file_failure(temp_.target(), std::generic_category().message(errno));
  pos_ = buffer_.data();
}

// With 576 bytes free, 2,000,000 bytes go in as 576, then 1,048,576, then 950,848, with a flush
// before each later part; the last part stays buffered.
void OutputFile::write_long(std::string_view s) {
  while (!s.empty()) {
    size_t room = static_cast<size_t>(end_ - pos_);
    if (room == 0) {
      flush();
      room = buffer_.size();
    }
    const size_t n = s.size() < room ? s.size() : room;
    std::copy_n(s.data(), n, pos_);
    pos_ += n;
    s.remove_prefix(n);
  }
}

void OutputFile::commit() {
  flush();
  std::FILE* f = file_.release();
  if (std::fflush(f) != 0 || std::ferror(f) != 0) {
    // Saved first, since fclose may overwrite errno.
    const int err = errno;
    std::fclose(f);
    throw_file_failure(temp_.target(), std::generic_category().message(err));
  }
  if (std::fclose(f) != 0) throw_file_failure(temp_.target(), std::generic_category().message(errno));
  temp_.replace_target();
}

}  // namespace quarrow::writers
