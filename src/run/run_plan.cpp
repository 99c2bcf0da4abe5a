#include "run/run_plan.h"

#include <algorithm>

#include "base/failure.h"
#include "base/platform.h"

namespace quarrow::run {

std::filesystem::path output_path(const RunPlan& plan, std::string_view name, std::string_view extension,
                                  bool with_prefix) {
  if (!prefix_is_usable(plan.prefix))
    throw Failure("the PREFIX holds a control character, which file names must not hold");
  std::string file = with_prefix ? plan.prefix : std::string();
  file += name;
  file += extension;
  return plan.currentpath / base::path_of_utf8(file);
}

std::filesystem::path sqlite_target_path(const RunPlan& plan) { return output_path(plan, "Quarrow", ".db"); }

bool prefix_is_usable(std::string_view prefix) {
  return std::none_of(prefix.begin(), prefix.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

}  // namespace quarrow::run
