/*
 * Runs the built quarrow program, either to its end through run_program or held at its first
 * output by a pipe filled beforehand. For the held kind, the constructor fills the pipe and forks,
 * and finish() drains it, waits for the child and cuts the filler off the output. The destructor
 * calls finish() if nobody has, so no child is left waiting.
 */
#include "support/quarrow_process.h"

#include "base/platform.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#endif

namespace quarrow::test_support {

QuarrowRun run_quarrow_in(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  return run_quarrow_in(folder, args, {});
}

QuarrowRun run_quarrow_in(const std::filesystem::path& folder, const std::vector<std::string>& args,
                          const EnvironmentChanges& changes) {
  std::vector<std::string> argv{base::utf8_of(built_program("quarrow"))};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, folder, {}, changes);
}

#ifndef _WIN32

namespace {

// argv for execv: pointers to the texts, then a null; the texts must outlive it.
std::vector<char*> argv_of(std::vector<std::string>& text) {
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

StalledQuarrow::StalledQuarrow(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  const std::string err_path = base::utf8_of(outputs_ / "stderr");
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  out_ = fds[0];
  // Fill the pipe while writes do not block, then let the child's block.
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  const std::string chunk(4096, '#');
  // A pipe takes a small write whole or not at all, so 4096-byte writes can fail with some room
  // left; single bytes then use up the rest.
  for (size_t step : {chunk.size(), size_t{1}}) {
    while (true) {
      const ssize_t n = write(fds[1], chunk.data(), step);
      if (n <= 0) break;
      filler_ += size_t(n);
    }
  }
  // The flag belongs to the open pipe and is shared with the child; left on, the child's writes
  // would fail at once where they should block.
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);

  // Built before the fork, so that the child has only system calls left to make.
  std::vector<std::string> argv_text{base::utf8_of(built_program("quarrow"))};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv = argv_of(argv_text);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || chdir(folder.c_str()) != 0) _exit(127);
    dup2(fds[1], 1);
    dup2(err, 2);
    close(fds[0]);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // With this end left open here, the read loop in finish() would never see the end of the output.
  close(fds[1]);
}

StalledQuarrow::~StalledQuarrow() {
  if (pid_ > 0) finish();
}

// Draining comes before waiting: the child is blocked on the full pipe and could not exit
// otherwise.
QuarrowRun StalledQuarrow::finish() {
  std::string out;
  char buffer[65536];
  ssize_t n;
  while ((n = read(out_, buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
  close(out_);
  int wstatus = 0;
  waitpid(pid_, &wstatus, 0);
  // Tells the destructor that the child has already been waited for.
  pid_ = -1;
  QuarrowRun run;
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  // Pipes keep their order, so the first filler_ bytes are the '#' filler and the rest is the
  // program's own output.
  run.out = out.substr(std::min(filler_, out.size()));
  run.err = outputs_.read("stderr");
  return run;
}

#endif

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // "a\n\nb" gives a, an empty line and b; "a\n" gives just a, and empty text gives no lines.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    size_t stop = end;
#ifdef _WIN32
    if (stop > start && end < text.size() && text[stop - 1] == '\r') --stop;  // a text-mode line end
#endif
    lines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace quarrow::test_support
