#include "window/window_run.h"

#include <exception>

#include "base/platform.h"
#include "connect/activation.h"
#include "control/log_files.h"
#include "control/program.h"
#include "control/working_folder.h"
#include "extras/views.h"

namespace quarrow::window {

RunSteps RunSteps::standard() {
  auto activate = [](run::RunPlan& plan, run::RunContext& ctx, const std::string& config) {
    connect::load_config(plan, ctx, config);
    if (plan.target_kind() == run::Target::sqlite) extras::create_table_of_views_if_needed(plan, ctx);
  };
  return RunSteps{activate, control::run_sage};
}

RunOutcome carry_out_run(run::RunPlan& plan, run::RunContext& ctx, const RunSteps& steps, const RunChoice& choice,
                         run::ProgressObserver observer, const FolderWait& folder_wait, run::WaitObserver waits) {
  const int64_t before = ctx.outputcount;
  ctx.control.progress = std::move(observer);
  ctx.control.waiting = std::move(waits);
  // Activation and run report their own failures, and a folder that another
  // run holds is reported as such; anything else that escapes is reported
  // here rather than ending the run thread.
  bool waited = false;
  try {
    ctx.print("You selected type: " + std::string(choice.runtype->word));
    if (choice.picked) ctx.print("You selected config: " + choice.config);
    // The window holds the working folder only while a run lasts (its
    // activation included), so an open, idle window never blocks a scheduled
    // run, which may roll the log over meanwhile.
    const auto waiting = [&] {
      waited = true;
      if (folder_wait) folder_wait(true);
    };
    control::run_with_working_folder_lock(
        plan, ctx,
        [&] {
          if (waited && folder_wait) folder_wait(false);
          control::reopen_log_if_rolled_over(plan.currentpath, ctx.messages);
          steps.activate(plan, ctx, choice.config);
          if (ctx.control.stop_requested) {
            ctx.report(run::LogLevel::warning, run::kRunStoppedText);  // stopped while a connection was opened
          } else {
            plan.runtype = choice.runtype;
            steps.run(plan, ctx);
          }
          // Likewise its target database: a MySQL or SQL Server target holds
          // a lock on the database until it ends, which would keep a
          // scheduled run into that database waiting.
          ctx.engine.reset();
        },
        waiting);
  } catch (const control::FolderRefused& refusal) {
    if (waited && folder_wait) folder_wait(false);
    control::report_refusal(plan, ctx, refusal);
  } catch (const std::exception& failure) {
    control::report_processing_stopped(ctx, failure);
  }
  // What the run held goes: its connections, then the memory freed with them
  // and with its tables, which the allocator would otherwise keep.
  ctx.engine.reset();
  ctx.sources.close();
  base::release_free_memory();
  ctx.control.progress = nullptr;
  ctx.control.waiting = nullptr;
  return RunOutcome{ctx.outputcount - before, ctx.control.stop_requested.load()};
}

}  // namespace quarrow::window
