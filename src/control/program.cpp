#include "control/program.h"

namespace quarrow::control {

// Placeholder until start-up lands.
int run_program(const std::vector<std::string>&, const WindowRunner&) { return 0; }
void run_sage(RunContext&) {}

}  // namespace quarrow::control
