/*
 * Prepares the process (SQLite, memory, console), then hands the arguments and a window runner to
 * run_program, whose result is the exit code.
 */
#include <string>
#include <vector>

#include "base/platform.h"
#include "control/program.h"
#include "readers/sqlite_file.h"
#ifdef QUARROW_HAS_WINDOW
#include "run/run_context.h"
#include "window/operator_window.h"
#endif

int main(int argc, char** argv) {
  quarrow::readers::use_sqlite_without_memory_statistics();  // first: see its contract
  quarrow::base::return_freed_blocks_to_system();
  quarrow::base::use_utf8_console();
  const std::vector<std::string> args = quarrow::base::program_arguments(argc, argv);
  // In a build without the window this stays as default-made and is passed on like that, so
  // run_program receives a runner with nothing assigned.
  quarrow::control::WindowRunner window;
#ifdef QUARROW_HAS_WINDOW
  window = [](const quarrow::run::RunPlan& plan, quarrow::run::RunContext& ctx) {
    // Opened from Explorer, the console would stand empty beside the window.
    quarrow::base::hide_unshared_console();
    quarrow::window::run_gui(plan, ctx);
  };
#endif
  return quarrow::control::run_program(args, window);
}
