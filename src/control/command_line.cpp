#include "control/command_line.h"

#include <string>
#include <vector>

#include "base/failure.h"
#include "base/text_case.h"
#include "connect/activation.h"
#include "control/program.h"
#include "run/run_types.h"

namespace quarrow::control {
namespace {

// The last of the lines that list the accepted words names the run types
// that download nothing, in the message's own form.
constexpr std::string_view kOtherRunTypesLine = "v/views or lookup/l for run type. You provided... ";
static_assert(run::find_run_type("v") == run::run_type_named("views") &&
              run::find_run_type("l") == run::run_type_named("lookup") &&
              run::kRunTypes.size() == 25, "the last line names every run type that downloads nothing");

// The lines that list the accepted words: every download run type as
// "word/alias, " (or its word alone), in table order, a new line begun where
// the next word would take the line past 65 characters; then the last line.
std::vector<std::string> invalid_run_type_lines() {
  constexpr size_t kLineWidth = 65;
  std::vector<std::string> lines{"Invalid Parameter1 provided. Should be one of "};
  for (const run::RunType& t : run::kRunTypes) {
    if (t.action != run::RunAction::downloads) continue;
    const std::string item = std::string(t.word) + (t.alias.empty() ? "" : "/") + std::string(t.alias) + ", ";
    if (lines.back().size() + item.size() > kLineWidth) lines.emplace_back();
    lines.back() += item;
  }
  lines.emplace_back(kOtherRunTypesLine);
  return lines;
}

std::string capitalised(std::string_view word) {
  std::string out(word);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = char(out[0] - 'a' + 'A');
  return out;
}

}  // namespace

void read_param_1(run::RunPlan& plan, run::RunContext& ctx) {
  const std::string param_1 = plan.args.empty() ? std::string() : base::lower_case(plan.args[0]);
  if (const run::RunType* type = run::find_run_type(param_1)) {
    plan.runtype = type;
    ctx.report(run::LogLevel::info, "Parameter1 provided as " + capitalised(type->word));
    return;
  }
  std::vector<std::string> lines = invalid_run_type_lines();
  lines.back() += param_1;
  throw InvalidRunType(std::move(lines));
}

void read_params(run::RunPlan& plan, run::RunContext& ctx) {
  try {
    const size_t n = plan.args.size();
    if (n == 2) {
      read_param_1(plan, ctx);
      const std::string param_2 = base::upper_case(plan.args[1]);
      ctx.report(run::LogLevel::info, "Parameter2 provided as " + param_2);
      connect::load_config(plan, ctx, param_2);
      plan.usegui = false;
    } else if (n == 1) {
      read_param_1(plan, ctx);
      connect::load_config(plan, ctx, plan.settings.defaultconfig);
      ctx.report(run::LogLevel::info, "Parameter2 not provided. Default (" + plan.settings.defaultconfig + ") used.");
      plan.usegui = false;
    } else {
      plan.usegui = true;
    }
  } catch (const InvalidRunType&) {
    throw;  // reported by the run, with what follows it
  } catch (const std::exception& e) {
    report_processing_stopped(ctx, e);
  }
}

}  // namespace quarrow::control
