#include "writers/output_file.h"

#include <algorithm>
#include <cerrno>
#include <random>
#include <system_error>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include "base/failure.h"

namespace quarrow::writers {
namespace {

std::FILE* open_file(const std::filesystem::path& path, bool exclusive) {
#ifdef _WIN32
  return _wfopen(path.c_str(), exclusive ? L"wbx" : L"wb");
#else
  return std::fopen(path.c_str(), exclusive ? "wbx" : "wb");
#endif
}

std::string errno_text(int err) { return std::generic_category().message(err); }

}  // namespace

void throw_file_failure(const std::filesystem::path& path, const std::string& text) {
  throw Failure("Cannot write " + path.string() + ": " + text);
}

TempPath::TempPath(const std::filesystem::path& target) : target_(target) {
  std::random_device seed;
  std::mt19937_64 random(static_cast<uint64_t>(seed()) << 32 ^ seed());
  const std::filesystem::path folder = target.parent_path();
  const std::string base = target.filename().string();
  int err = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%012llx.tmp",
                  static_cast<unsigned long long>(random() & 0xffffffffffffULL));
    std::filesystem::path candidate = folder / ("~" + base + suffix);
    std::FILE* f = open_file(candidate, true);
    if (f) {
      std::fclose(f);
      temp_ = std::move(candidate);
      return;
    }
    err = errno;
    if (err != EEXIST) break;
  }
  throw_file_failure(target, errno_text(err));
}

TempPath::~TempPath() {
  if (done_) return;
  std::error_code ec;
  std::filesystem::remove(temp_, ec);
}

void TempPath::replace_target() {
#ifdef _WIN32
  if (!MoveFileExW(temp_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    throw_file_failure(target_, std::system_category().message(static_cast<int>(GetLastError())));
#else
  std::error_code ec;
  std::filesystem::rename(temp_, target_, ec);
  if (ec) throw_file_failure(target_, ec.message());
#endif
  done_ = true;
}

OutputFile::OutputFile(const std::filesystem::path& target) : temp_(target), buffer_(kBufferBytes) {
  file_.reset(open_file(temp_.path(), false));
  if (!file_) throw_file_failure(target, errno_text(errno));
  pos_ = buffer_.data();
  end_ = buffer_.data() + buffer_.size();
}

OutputFile::~OutputFile() = default;

void OutputFile::flush() {
  const size_t n = static_cast<size_t>(pos_ - buffer_.data());
  if (n > 0 && std::fwrite(buffer_.data(), 1, n, file_.get()) != n)
    throw_file_failure(temp_.target(), errno_text(errno));
  pos_ = buffer_.data();
}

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
    const int err = errno;
    std::fclose(f);
    throw_file_failure(temp_.target(), errno_text(err));
  }
  if (std::fclose(f) != 0) throw_file_failure(temp_.target(), errno_text(errno));
  temp_.replace_target();
}

}  // namespace quarrow::writers
