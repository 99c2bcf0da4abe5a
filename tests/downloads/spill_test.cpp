// A run whose tables go to the spill file (MEMORYBUDGET 0), where the spill
// cannot be written or the process is killed: the download that cannot spill
// is that download's Error with the reason, nothing of it is written and the
// run goes on with the next; a killed run leaves no spill file behind.
// (POSIX: a small file system is mounted, and the process is found in /proc.)
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/platform.h"
#include "support/config_yaml.h"
#include "support/demo_company.h"
#include "support/process.h"
#include "support/quarrow_process.h"
#include "support/scratch_folder.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quarrow::downloads {
namespace {

#ifndef _WIN32

namespace fs = std::filesystem;
using test_support::ScratchFolder;

std::string config_yaml() {
  test_support::demo_company();  // the DSN for the runs
  return test_support::config_yaml(test_support::NamedConfig{.name = "DEMO", .export_type = "csv"}.text(),
                                   {{"MEMORYBUDGET", "0"}});
}

bool empty_folder(const fs::path& folder) { return fs::directory_iterator(folder) == fs::directory_iterator(); }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Spill, AFullDiskIsTheDownloadsErrorAndTheRunGoesOn) {
  ScratchFolder disk;
  if (::mount("tmpfs", disk.path().c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "mounting a small file system needs root";
  ScratchFolder folder;
  folder.write("Config.yaml", config_yaml());
  const auto run = test_support::run_quarrow_in(folder.path(), {"all"}, {{"TMPDIR", base::utf8_of(disk.path())}});
  const bool left = !empty_folder(disk.path());
  ::umount(disk.path().c_str());

  EXPECT_EQ(run.status, 1) << run.out << run.err;
  EXPECT_FALSE(left) << "the spill file outlived its run";
  // The audit trail's tables are far larger than the disk; the price lists
  // fit, with the download read ahead beside them.
  EXPECT_TRUE(contains(run.out, "Cannot insert new Sage Audit Trails: cannot write the temporary spill file in " +
                                    base::utf8_of(disk.path()) + ": No space left on device\n"))
      << run.out;
  EXPECT_TRUE(contains(folder.read("Quarrow.log"), "No space left on device"));
  EXPECT_FALSE(fs::exists(folder / "SageAuditTrail.csv"));
  EXPECT_TRUE(contains(run.out, "Sage Price List download complete.")) << run.out;
  EXPECT_TRUE(fs::exists(folder / "SagePriceLists.csv"));
  EXPECT_TRUE(contains(run.out, "Number of data exports run: "));
  for (const auto& entry : fs::directory_iterator(folder.path()))
    EXPECT_FALSE(contains(entry.path().filename().string(), "tmp")) << entry.path();
}

// Whether process `pid` holds a file open in `folder`.
bool holds_file_in(pid_t pid, const fs::path& folder) {
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const fs::path target = fs::read_symlink(fd.path(), error);
    if (!error && base::utf8_of(target).starts_with(base::utf8_of(folder) + "/")) return true;
  }
  return false;
}

TEST(Spill, AKilledRunLeavesNoSpillFile) {
  ScratchFolder temporary;
  ScratchFolder folder;
  folder.write("Config.yaml", config_yaml());
  const std::string program = base::utf8_of(test_support::built_program("quarrow"));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(folder.path().c_str()) != 0) ::_exit(127);
    ::setenv("TMPDIR", temporary.path().c_str(), 1);
    ::execl(program.c_str(), program.c_str(), "all", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool spilling = false;
  for (int i = 0; i < 6000 && !spilling; ++i) {
    spilling = holds_file_in(child, temporary.path());
    if (!spilling) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(spilling) << "the run never opened its spill file";
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(empty_folder(temporary.path()));
}

#endif

}  // namespace
}  // namespace quarrow::downloads
