#include "run/run_context.h"

#include "base/platform.h"

namespace quarrow::run {

std::filesystem::path output_path(const RunContext& ctx, std::string_view name, std::string_view extension,
                                  bool with_prefix) {
  std::string file = with_prefix ? ctx.prefix : std::string();
  file += name;
  file += extension;
  return ctx.currentpath / base::path_of_utf8(file);
}

std::filesystem::path sqlite_target_path(const RunContext& ctx) { return output_path(ctx, "Quarrow", ".db"); }

}  // namespace quarrow::run
