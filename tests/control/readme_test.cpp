// The README's examples of what the program prints stay true: the closing
// lines of `quarrow all` on the demo company (the run of scripts/demo) that
// it shows, and every count of exports it quotes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/config_yaml.h"
#include "support/demo_company.h"
#include "support/quarrow_process.h"
#include "support/paths.h"
#include "support/scratch_folder.h"

namespace quarrow::control {
namespace {

using test_support::lines_of;

std::string readme() {
  std::ifstream in(test_support::source_dir() / "README.md", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of the first fenced block that ends with the count of exports.
std::vector<std::string> transcript(const std::string& text) {
  std::vector<std::string> block;
  bool inside = false;
  for (const std::string& line : lines_of(text)) {
    if (line.starts_with("```")) {
      if (inside && !block.empty() && block.back().starts_with("Number of data exports run: ")) return block;
      inside = !inside;
      block.clear();
    } else if (inside) {
      block.push_back(line);
    }
  }
  return {};
}

std::vector<std::string> masked(std::vector<std::string> lines) {
  static const std::regex time("Running time: [0-9.]+ seconds");
  for (std::string& line : lines) line = std::regex_replace(line, time, "Running time: T seconds");
  return lines;
}

TEST(Readme, DemoRunEndsAsShownAndEveryCountOfExportsIsItsCount) {
  test_support::demo_company();  // the DSN for the run
  test_support::ScratchFolder folder;
  folder.write("Config.yaml",
               test_support::config_yaml(test_support::NamedConfig{.name = "DEMO", .export_type = "sqlite"}.text()));
  const auto run = test_support::run_quarrow_in(folder.path(), {"all"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;

  const std::string text = readme();
  const std::vector<std::string> shown = transcript(text);
  ASSERT_GE(shown.size(), 2u) << "README.md shows no run ending with its count of exports";
  const std::vector<std::string> out = lines_of(run.out);
  ASSERT_GE(out.size(), shown.size()) << run.out;
  EXPECT_EQ(masked(shown), masked({out.end() - static_cast<std::ptrdiff_t>(shown.size()), out.end()}));

  const std::regex count("Number of data exports run: [0-9]+");
  for (auto m = std::sregex_iterator(text.begin(), text.end(), count); m != std::sregex_iterator(); ++m) {
    EXPECT_EQ(m->str(), out.back());
  }
}

}  // namespace
}  // namespace quarrow::control
