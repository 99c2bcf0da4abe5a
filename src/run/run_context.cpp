#include "run/run_context.h"

#include "base/failure.h"

namespace quarrow::run {

writers::DatabaseTarget* RunContext::engine_for_writing() const {
  if (!engine && !target_failure.empty()) throw Failure(target_failure);
  return engine.get();
}

}  // namespace quarrow::run
