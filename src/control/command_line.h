#pragma once
// The command line: the arguments after the program's name, kept in
// RunContext::args. One argument is a run type, two a run type and a named
// config; none, or three or more, ask for the operator window.
#include "run/run_context.h"

namespace quarrow::control {

// Resolves the first argument (lower-cased) into ctx.runtype and reports it;
// an unknown word reports the seven lines of accepted words and clears canrun.
void read_param_1(run::RunContext& ctx);

// Reads the command line: sets usegui for the window, or resolves the run
// type and activates the named config (the second argument upper-cased, or
// the default). Failures are reported, never thrown.
void read_params(run::RunContext& ctx);

}  // namespace quarrow::control
