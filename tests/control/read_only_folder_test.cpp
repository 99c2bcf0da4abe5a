// A PREFIX that puts the SQLite database on a read-only file system: the
// failure names the folder, whether the file is new there or was made
// before the file system became read-only. The file system is the test's
// own (a tmpfs in a mount namespace of its own, unshare -rm); POSIX only,
// skipped where no such namespace can be made.
#ifndef _WIN32
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/platform.h"
#include "support/config_yaml.h"
#include "support/demo_company.h"
#include "support/process.h"
#include "support/scratch_folder.h"

namespace quarrow::control {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchFolder;

TEST(ReadOnlyFolder, APrefixOnAReadOnlyFileSystemNamesTheFolder) {
  if (test_support::run_program({"/usr/bin/unshare", "-rm", "/bin/true"}).status != 0)
    GTEST_SKIP() << "no mount namespace can be made here";
  struct Case {
    const char* what;
    const char* mount;  // made read-only before quarrow runs in it
    const char* said;
  };
  const Case cases[] = {
      {"a new database", "mount -t tmpfs -o ro none ro", "unable to open database file"},
      {"a database made before", "mount -t tmpfs none ro && : > ro/Quarrow.db && mount -o remount,ro ro",
       "Cannot insert new Sage TaxCodes: attempt to write a readonly database"},
  };
  test_support::demo_company();  // its DSN, for the program
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    fs::create_directory(folder / "ro");
    folder.write("Config.yaml", test_support::config_yaml(
                                    test_support::NamedConfig{.name = "DEMO", .export_type = "sqlite", .prefix = "ro/"}
                                        .text()));
    const std::string script = std::string(c.mount) + " && exec \"$0\" taxcodes";
    const test_support::ProgramRun run = test_support::run_program(
        {"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script, base::utf8_of(test_support::built_program("quarrow"))},
        folder.path());
    const std::string expected = std::string(c.said) + ": the folder " + base::utf8_of(folder / "ro") + " cannot be written";
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out << run.err;
  }
}

}  // namespace
}  // namespace quarrow::control
#endif
