#include "window/window_run.h"

#include <exception>

#include "connect/activation.h"
#include "control/program.h"

namespace quarrow::window {
namespace {

// The working-folder lock belongs exactly around this call: a window holds
// the folder while a run lasts (activation included) and never while it
// waits for the operator, so an open window does not block a scheduled run.
// Until the lock exists the run goes ahead as it is.
template <typename Run>
void run_holding_working_folder(run::RunContext&, Run&& body) {
  body();
}

}  // namespace

RunSteps RunSteps::standard() { return RunSteps{connect::load_config, control::run_sage}; }

RunOutcome carry_out_run(run::RunContext& ctx, const RunSteps& steps, const RunChoice& choice,
                         run::ProgressObserver observer) {
  const int64_t before = ctx.outputcount;
  ctx.progress = std::move(observer);
  // Activation and run report their own failures; anything else that escapes
  // is reported here rather than ending the run thread.
  try {
    ctx.print("You selected type: " + std::string(choice.runtype->word));
    if (choice.picked) ctx.print("You selected config: " + choice.config);
    run_holding_working_folder(ctx, [&] {
      steps.activate(ctx, choice.config);
      ctx.runtype = choice.runtype;
      steps.run(ctx);
    });
  } catch (const std::exception& failure) {
    control::report_processing_stopped(ctx, failure);
  }
  ctx.progress = nullptr;
  return RunOutcome{ctx.outputcount - before, ctx.stop_requested.load()};
}

}  // namespace quarrow::window
