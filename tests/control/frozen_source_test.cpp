// A data source that stops answering in the middle of a read (its server
// stopped with SIGSTOP) holds the run no longer than SOURCETIMEOUT allows:
// the read is cancelled, and where the driver does not give the cancelled
// read back (MariaDB's, whose cancel waits on the frozen server too), the run
// ends with an Error that says why and exit status 1, leaving the folder's
// lock free for the next run. The test's own MariaDB server is frozen, not
// the one the other suites share. POSIX only (signals).
#ifndef _WIN32
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/platform.h"
#include "support/config_yaml.h"
#include "support/mariadb_server.h"
#include "support/paths.h"
#include "support/private_odbc.h"
#include "support/process.h"
#include "support/quarrow_process.h"
#include "support/scratch_folder.h"

namespace quarrow::control {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ScratchFolder;

// A MariaDB server of this test alone, stopped when the test ends.
class OwnMariaDb {
 public:
  OwnMariaDb() {
    const std::string script = "source '" + base::utf8_of(test_support::source_dir() / "tests/support/services.sh") +
                               "' && port=$(_quarrow_free_port) && _quarrow_mariadb_start '" + base::utf8_of(base_ / "db") +
                               "' \"$port\" '" + base::utf8_of(base_ / "db.sock") + "' frozen-test && echo \"$port\"";
    const test_support::ProgramRun run = test_support::run_program({"/bin/bash", "-c", script});
    if (run.status != 0) return;
    std::ifstream pid_file(base_ / "db" / "mariadbd.pid");
    pid_file >> pid_;
    server_.port = static_cast<unsigned>(std::stoul(run.out));
    server_.user = "quarrow_test";
    server_.password = "frozen-test";
  }
  ~OwnMariaDb() {
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100 && kill(pid_, 0) == 0; ++i) std::this_thread::sleep_for(100ms);
  }
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  const test_support::MariaDbServer& server() const { return server_; }

 private:
  ScratchFolder base_;
  pid_t pid_ = -1;
  test_support::MariaDbServer server_;
};

TEST(FrozenSource, AReadWithoutARowForSourceTimeoutEndsTheRunAndFreesTheFolder) {
  if (!fs::exists("/usr/sbin/mariadbd") && !fs::exists("/usr/bin/mariadbd")) GTEST_SKIP() << "no mariadbd here";
  OwnMariaDb db;
  ASSERT_TRUE(db.running());
  {
    test_support::MariaDbClient client(db.server());
    client.execute("CREATE DATABASE company");
    client.execute("CREATE TABLE company.FUND (FUND_ID INT, NAME VARCHAR(20))");
    client.execute("INSERT INTO company.FUND VALUES (1, 'General'), (2, 'Building')");
  }
  test_support::add_data_source("FrozenMariaDb", test_support::private_odbc().mariadb_driver,
                                {"SERVER=127.0.0.1", "PORT=" + std::to_string(db.server().port), "DATABASE=company"});
  ScratchFolder folder;
  // 0.1 minutes: 6 seconds without a row, then as long again for the driver to give the read back.
  folder.write("Config.yaml",
               test_support::config_yaml(
                   "  FROZEN: {DSN: FrozenMariaDb, UID: quarrow_test, PWD: frozen-test, EXPORT_TYPE: csv, "
                   "PREFIX: \"\", SOURCETIMEOUT: 0.1}\n",
                   {{"LOGLEVEL", "DEBUG"}, {"DEFAULTCONFIG", "FROZEN"}, {"SQLQUERIES", "{FUND: \"SELECT *, SLEEP(1) AS PAUSE FROM FUND\"}"}}));

  // Stopped once the read is running on the server; let go after 60 s at the latest.
  std::atomic<bool> stopped{false};
  std::chrono::steady_clock::time_point stopped_at;
  std::thread freezer([&] {
    test_support::MariaDbClient watcher(db.server());
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
      if (!watcher.query("SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE '%SLEEP(1) AS PAUSE%' "
                         "AND INFO NOT LIKE '%PROCESSLIST%'").empty()) {
        stopped_at = std::chrono::steady_clock::now();
        kill(db.pid(), SIGSTOP);
        stopped = true;
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
  });
  std::atomic<bool> finished{false};
  std::thread release([&] {
    // A run that waits for the frozen server for ever is let go after a minute.
    for (int i = 0; i < 600 && !finished; ++i) std::this_thread::sleep_for(100ms);
    kill(db.pid(), SIGCONT);
  });
  const test_support::QuarrowRun run = test_support::run_quarrow_in(folder.path(), {"funds"});
  const auto ended = std::chrono::steady_clock::now();
  freezer.join();
  ASSERT_TRUE(stopped) << run.out << run.err;
  const double seconds = std::chrono::duration<double>(ended - stopped_at).count();
  finished = true;
  release.join();

  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_LT(seconds, 2 * 6 + 8) << "a frozen source held the run " << seconds << " s";
  EXPECT_NE(run.out.find("The data source gave no row for 0.1 minutes (SOURCETIMEOUT): its read was cancelled, and "
                         "its driver does not give the read back: the run ends here."),
            std::string::npos)
      << run.out;
  EXPECT_FALSE(fs::exists(folder / "SageFunds.csv"));
  // Its session was read-only by the server's own mode, said once, at Debug level.
  const std::string log = folder.read("Quarrow.log");
  EXPECT_NE(log.find(" | DEBUG    | The data source (MariaDB) is read in a read-only session: SET SESSION TRANSACTION "
                     "READ ONLY.\n"),
            std::string::npos)
      << log;
  // The lock went with the process: the next run starts at once.
  const auto next_start = std::chrono::steady_clock::now();
  const test_support::QuarrowRun next = test_support::run_quarrow_in(folder.path(), {"funds"});
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - next_start).count(), 5.0) << next.out;
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_TRUE(fs::exists(folder / "SageFunds.csv"));

  // A server frozen before the run: the connecting is bound the same way.
  folder.write("Config.yaml", test_support::config_yaml(
                                  "  FROZEN: {DSN: FrozenMariaDb, UID: quarrow_test, PWD: frozen-test, EXPORT_TYPE: csv, "
                                  "PREFIX: \"\", SOURCETIMEOUT: 0.05}\n",
                                  {{"DEFAULTCONFIG", "FROZEN"}}));
  kill(db.pid(), SIGSTOP);
  finished = false;
  std::thread release_again([&] {
    for (int i = 0; i < 600 && !finished; ++i) std::this_thread::sleep_for(100ms);
    kill(db.pid(), SIGCONT);
  });
  const auto frozen_start = std::chrono::steady_clock::now();
  const test_support::QuarrowRun unanswered = test_support::run_quarrow_in(folder.path(), {"funds"});
  const double connecting = std::chrono::duration<double>(std::chrono::steady_clock::now() - frozen_start).count();
  finished = true;
  release_again.join();
  EXPECT_EQ(unanswered.status, 1) << unanswered.out;
  EXPECT_LT(connecting, 2 * 3 + 8) << "a frozen source held the connecting " << connecting << " s";
  EXPECT_NE(unanswered.out.find("The data source did not answer for 0.05 minutes (SOURCETIMEOUT) while it was "
                                "connected to, and its driver does not give up: the run ends here."),
            std::string::npos)
      << unanswered.out;
}

}  // namespace
}  // namespace quarrow::control
#endif
