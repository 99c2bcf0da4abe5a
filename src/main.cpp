#include <sqlite3.h>

#include <string>
#include <vector>

#include "control/program.h"
#ifdef QUARROW_HAS_WINDOW
#include "run/run_context.h"
#include "window/operator_window.h"
#endif

int main(int argc, char** argv) {
  // First, before the ODBC driver or the SQLite target can initialise SQLite:
  // its memory statistics take one process-wide lock on every allocation,
  // which serialises reads on several source connections of a driver built
  // on the same library, and slows every SQLite call.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  std::vector<std::string> args(argv + 1, argv + argc);
  quarrow::control::WindowRunner window;
#ifdef QUARROW_HAS_WINDOW
  window = [](quarrow::run::RunContext& ctx) { quarrow::window::run_gui(ctx); };
#endif
  return quarrow::control::run_program(args, window);
}
