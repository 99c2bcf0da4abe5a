#include <string>
#include <vector>

#include "control/program.h"
#ifdef QUARROW_HAS_WINDOW
#include "run/run_context.h"
#include "window/operator_window.h"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  quarrow::control::WindowRunner window;
#ifdef QUARROW_HAS_WINDOW
  window = [](quarrow::run::RunContext& ctx) { quarrow::window::run_gui(ctx); };
#endif
  return quarrow::control::run_program(args, window);
}
