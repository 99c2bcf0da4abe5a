#include "support/quarrow_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "support/scratch_folder.h"

extern char** environ;

namespace quarrow::test_support {
namespace {

// This process's environment with the changes applied, as "NAME=value" texts.
std::vector<std::string> changed_environment(const EnvironmentChanges& changes) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool changed = false;
    for (const auto& [name, value] : changes) changed = changed || entry.starts_with(name + "=");
    if (!changed) entries.push_back(entry);
  }
  for (const auto& [name, value] : changes)
    if (value) entries.push_back(name + "=" + *value);
  return entries;
}

std::string program_path() { return std::string(QUARROW_BINARY_DIR) + "/quarrow"; }

// argv or envp for execve: pointers to the texts, then a null; the texts must outlive it.
std::vector<char*> argv_of(std::vector<std::string>& text) {
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

StalledQuarrow::StalledQuarrow(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  const std::string err_path = (outputs_ / "stderr").string();
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  out_ = fds[0];
  // Fill the pipe while writes do not block, then let the child's block.
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
  const std::string chunk(4096, '#');
  for (size_t step : {chunk.size(), size_t{1}}) {
    while (true) {
      const ssize_t n = write(fds[1], chunk.data(), step);
      if (n <= 0) break;
      filler_ += size_t(n);
    }
  }
  fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) & ~O_NONBLOCK);

  std::vector<std::string> argv_text{program_path()};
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
  close(fds[1]);
}

StalledQuarrow::~StalledQuarrow() {
  if (pid_ > 0) finish();
}

QuarrowRun StalledQuarrow::finish() {
  std::string out;
  char buffer[65536];
  ssize_t n;
  while ((n = read(out_, buffer, sizeof buffer)) > 0) out.append(buffer, size_t(n));
  close(out_);
  int wstatus = 0;
  waitpid(pid_, &wstatus, 0);
  pid_ = -1;
  QuarrowRun run;
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  run.out = out.substr(std::min(filler_, out.size()));
  run.err = outputs_.read("stderr");
  return run;
}

QuarrowRun run_quarrow_in(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  return run_quarrow_in(folder, args, {});
}

QuarrowRun run_quarrow_in(const std::filesystem::path& folder, const std::vector<std::string>& args,
                          const EnvironmentChanges& changes) {
  const std::string program = program_path();
  ScratchFolder outputs;  // outside the working folder, so the program does not see them
  const std::string out_path = (outputs / "stdout").string();
  const std::string err_path = (outputs / "stderr").string();

  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv = argv_of(argv_text);
  std::vector<std::string> env_text = changed_environment(changes);
  std::vector<char*> envp = argv_of(env_text);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || chdir(folder.c_str()) != 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  QuarrowRun run;
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  run.out = outputs.read("stdout");
  run.err = outputs.read("stderr");
  return run;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace quarrow::test_support
