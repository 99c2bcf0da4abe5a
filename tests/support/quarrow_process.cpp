#include "support/quarrow_process.h"

#include "base/platform.h"

namespace quarrow::test_support {

QuarrowRun run_quarrow_in(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  std::vector<std::string> argv{base::utf8_of(built_program("quarrow"))};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, folder);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    size_t stop = end;
#ifdef _WIN32
    if (stop > start && end < text.size() && text[stop - 1] == '\r') --stop;  // a text-mode line end
#endif
    lines.push_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace quarrow::test_support
