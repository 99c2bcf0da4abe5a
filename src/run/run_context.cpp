#include "run/run_context.h"

#include <algorithm>

#include "base/failure.h"
#include "base/platform.h"

namespace quarrow::run {

std::filesystem::path output_path(const RunContext& ctx, std::string_view name, std::string_view extension,
                                  bool with_prefix) {
  if (!prefix_is_usable(ctx.prefix))
    throw Failure("the PREFIX holds a control character, which file names must not hold");
  std::string file = with_prefix ? ctx.prefix : std::string();
  file += name;
  file += extension;
  return ctx.currentpath / base::path_of_utf8(file);
}

std::filesystem::path sqlite_target_path(const RunContext& ctx) { return output_path(ctx, "Quarrow", ".db"); }

writers::DatabaseTarget* RunContext::engine_for_writing() const {
  if (!engine && !target_failure.empty()) throw Failure(target_failure);
  return engine.get();
}

bool prefix_is_usable(std::string_view prefix) {
  return std::none_of(prefix.begin(), prefix.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

}  // namespace quarrow::run
