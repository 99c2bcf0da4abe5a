#include "control/program.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "base/platform.h"
#include "control/command_line.h"
#include "control/log_files.h"
#include "control/working_folder.h"
#include "downloads/catalogue.h"
#include "extras/lookup.h"
#include "extras/views.h"
#include "run/run_types.h"

namespace quarrow::control {
namespace fs = std::filesystem;
namespace {

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The command line settles its own copy of the start-up plan; the window
// starts from that copy and makes one of its own for each run.
void run_command_line_or_window(const run::RunPlan& startup, run::RunContext& ctx, const WindowRunner& run_gui) {
  run::RunPlan plan = startup;
  try {
    read_params(plan, ctx);
  } catch (const InvalidRunType& invalid) {
    for (const std::string& line : invalid.lines()) ctx.report(run::LogLevel::error, line);
    ctx.report(run::LogLevel::error, "CanRun = False");
    ctx.report(run::LogLevel::error, "Processing cannot continue as incorrect parameters provided ");
    return;
  }
  if (plan.usegui) {
    if (run_gui)
      run_gui(plan, ctx);
    else
      ctx.report(run::LogLevel::error,
                 "This build of Quarrow has no operator window: give a run type on the command line");
  } else {
    ctx.report(run::LogLevel::info, "CanRun = True");
    ctx.report(run::LogLevel::info, "Export type = " + plan.export_type_text);
    if (plan.target_kind() == run::Target::sqlite) extras::create_table_of_views_if_needed(plan, ctx);
    if (plan.runtype->action == run::RunAction::lookup)
      extras::run_lookup_import(plan, ctx);
    else
      run_sage(plan, ctx);
  }
}

}  // namespace

void report_processing_stopped(run::RunContext& ctx, const std::exception& failure) {
  ctx.report(run::LogLevel::error, std::string("Processing stopped because of error ") + failure.what());
}

std::string running_time_text(double seconds) {
  double whole = std::floor(seconds);
  double fraction = seconds - whole;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0)) whole += 1;
  return fmt::format("{:.1f}", whole + 0.0);  // + 0.0 turns -0 into 0
}

void run_sage(const run::RunPlan& plan, run::RunContext& ctx) {
  try {
    ctx.report(run::LogLevel::info, "Sage export starting...");
    if (plan.runtype) downloads::run_downloads_of(plan, ctx, *plan.runtype);
    if (ctx.control.stop_requested)
      ctx.report(run::LogLevel::warning, std::string(run::kRunStoppedText));
    else if (plan.target_kind() == run::Target::sqlite)
      extras::export_sqlite_views(plan, ctx);
    ctx.report(run::LogLevel::info, "Sage data export complete\n");
  } catch (const std::exception& e) {
    report_processing_stopped(ctx, e);
  }
}

void run_main(const run::RunPlan& startup, run::RunContext& ctx, const WindowRunner& run_gui) {
  ctx.start = monotonic_seconds();
  ctx.report(run::LogLevel::info, "Quarrow version " + startup.version + " starting up...");
  try {
    run_command_line_or_window(startup, ctx, run_gui);
  } catch (const std::exception& e) {
    report_processing_stopped(ctx, e);
  }
  ctx.stop = monotonic_seconds();
  ctx.report(run::LogLevel::info,
             "Program execution ended. Running time: " + running_time_text(ctx.stop - ctx.start) + " seconds");
  ctx.report(run::LogLevel::info, "Number of data exports run: " + std::to_string(ctx.outputcount));
}

namespace {

// How long the end of the process waits for the steps that a stop left
// behind (run/stoppable_wait.h) before it ends without them.
constexpr std::chrono::milliseconds kLeftBehindGrace{1000};

int run_program_steps(const std::vector<std::string>& args, const WindowRunner& run_gui,
                      std::shared_ptr<std::atomic<int>>& steps_running) {
  run::Messages messages;
  run::Settings settings;
  std::optional<run::RunPlan> plan;
  std::optional<run::RunContext> ctx;
  std::optional<base::FolderLock> lock;
  try {
    const fs::path folder = fs::current_path();
    // The settings document first: when it cannot be read, nothing else is
    // touched, the log included. Its warnings wait for the log.
    std::vector<std::string> settings_warnings;
    settings.doc = run::read_config_document(folder / "Config.yaml", &settings_warnings);
    // The working folder's lock, for the steps below and, on the command
    // line, to the end of the process.
    lock = lock_working_folder(folder);
    // The log: its level from the settings, the earlier log rolled over, the new one opened.
    const std::string level = run::log_level_name(settings.doc);
    const fs::path log = prepare_log(folder);
    messages.open_log(log, run::threshold_of_name(level));
    for (const std::string& warning : settings_warnings)
      messages.print_and_log_message(run::LogLevel::warning, warning);
    // The run state in the working folder; the logs of earlier starts go to
    // archived_logs and the partial outputs an interrupted run left are removed.
    plan.emplace(settings);
    ctx.emplace(messages);
    steps_running = ctx->control.steps_running;
    plan->currentpath = folder;
    archive_logs(folder, messages);
    remove_partial_outputs(folder, messages);
    // The arguments (the plan's other start values are its own).
    plan->args = args;
    // The required settings, then the PREFIX the arguments choose.
    run::read_required_settings(settings);
    plan->prefix = run::initial_prefix(settings, args);
    // The partial outputs in the folders that PREFIXes point into, too.
    for (const fs::path& other : prefix_folders(settings, folder)) remove_partial_outputs(other, messages);
    ctx->memory.set_limit(run::memory_budget_bytes(settings.doc, table::MemoryBudget::kDefaultBytes));
  } catch (const std::exception& e) {
    std::string text = std::string("Quarrow cannot start: ") + e.what() + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 2;
  }
  // The window gives the lock up once it opens; each of its runs takes it again.
  WindowRunner window;
  if (run_gui)
    window = [&](const run::RunPlan& p, run::RunContext& c) {
      lock.reset();
      run_gui(p, c);
    };
  run_main(*plan, *ctx, window);
  return messages.error_reported() ? 1 : 0;
}

}  // namespace

int run_program(const std::vector<std::string>& args, const WindowRunner& run_gui) {
  std::shared_ptr<std::atomic<int>> steps_running;
  // The run state, the settings and the log are gone when this returns.
  const int status = run_program_steps(args, run_gui, steps_running);
  if (steps_running) {
    const auto give_up = std::chrono::steady_clock::now() + kLeftBehindGrace;
    while (*steps_running > 0 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (*steps_running > 0) base::end_process_now(status);
  }
  return status;
}

}  // namespace quarrow::control
