#pragma once
// The command line: the arguments after the program's name, kept in
// RunPlan::args. One argument is a run type, two a run type and a named
// config; none, or three or more, ask for the operator window.
#include <string>
#include <vector>

#include "base/failure.h"
#include "run/run_context.h"

namespace quarrow::control {

// A first argument that names no run type: the seven lines that list the
// accepted words, the last one ending in the word given, each reported as
// an Error (what() is the last one).
class InvalidRunType : public Failure {
 public:
  explicit InvalidRunType(std::vector<std::string> lines) : Failure(lines.back()), lines_(std::move(lines)) {}
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// Resolves the first argument (lower-cased) into plan.runtype and reports it;
// throws InvalidRunType for an unknown word, having reported nothing.
void read_param_1(run::RunPlan& plan, run::RunContext& ctx);

// Reads the command line: sets usegui for the window, or resolves the run
// type and activates the named config (the second argument upper-cased, or
// the default). Throws InvalidRunType as read_param_1 does; other failures
// are reported, never thrown.
void read_params(run::RunPlan& plan, run::RunContext& ctx);

}  // namespace quarrow::control
