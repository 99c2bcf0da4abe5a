#pragma once
// A run plan and state for the control tests: empty settings but for DEFAULTCONFIG
// LIVE, the given command-line arguments, and the console captured line by line.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/run_context.h"

namespace quarrow::control {

struct Harness {
  run::Settings settings;
  run::Messages messages;
  run::RunPlan plan{settings};
  run::RunContext ctx{messages};
  std::vector<std::string> lines;
  explicit Harness(std::vector<std::string> args) {
    messages.set_console_sink([this](std::string_view line) { lines.emplace_back(line); });
    plan.args = std::move(args);
    settings.defaultconfig = "LIVE";
  }
};

}  // namespace quarrow::control
