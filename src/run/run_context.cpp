#include "run/run_context.h"

namespace quarrow::run {

std::filesystem::path output_path(const RunContext& ctx, std::string_view name, std::string_view extension,
                                  bool with_prefix) {
  std::string file = with_prefix ? ctx.prefix : std::string();
  file += name;
  file += extension;
  return ctx.currentpath / std::filesystem::u8path(file);
}

}  // namespace quarrow::run
