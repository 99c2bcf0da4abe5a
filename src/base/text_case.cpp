/*
 * Upper-cases UTF-8 text in one pass: ASCII letters by arithmetic, other characters by decoding
 * them, searching a sorted table of runs and encoding the result. The search relies on the order
 * of the table, which a compile-time check enforces.
 */
#include "base/text_case.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "base/utf8.h"

namespace quarrow::base {
namespace {

// The code points first, first + step, ... up to last map to the code point
// plus delta. Code points beyond ASCII only, in ascending order.
struct UpperRun {
  char32_t first;
  char32_t last;
  // With first 0x101, last 0x12F, step 2 and delta -1, 0x103 maps to 0x102, while 0x102 lies
  // between steps and is kept.
  char32_t step;
  int32_t delta;
};

constexpr UpperRun kUpperRuns[] = {
#include "base/upper_case_table.inc"
};

constexpr bool runs_ascend() {
  for (size_t k = 0; k < std::size(kUpperRuns); ++k) {
    const UpperRun& r = kUpperRuns[k];
    if (r.first < 0x80 || r.last < r.first || r.step == 0 || (r.last - r.first) % r.step != 0) return false;
    if (k > 0 && kUpperRuns[k - 1].last >= r.first) return false;
  }
  return true;
}
static_assert(runs_ascend(), "upper_case_table.inc: runs beyond ASCII, ascending, without overlap");

char32_t upper_of(char32_t cp) {
  // Finds the first run starting after cp; only the run before it can contain cp, because runs do
  // not overlap.
  const UpperRun* after = std::upper_bound(std::begin(kUpperRuns), std::end(kUpperRuns), cp,
                                           [](char32_t c, const UpperRun& r) { return c < r.first; });
  if (after == std::begin(kUpperRuns)) return cp;
  const UpperRun& r = *(after - 1);
  if (cp > r.last || (cp - r.first) % r.step != 0) return cp;
  return static_cast<char32_t>(static_cast<int32_t>(cp) + r.delta);
}

}  // namespace

std::string upper_case(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      out += c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
      ++i;
      continue;
    }
    // next_code_point moves i, so the start is remembered to copy an invalid byte unchanged.
    const size_t start = i;
    const int32_t cp = next_code_point(text, i);
    if (cp < 0)
      out += text[start];  // not UTF-8: kept as it is
    else
      append_utf8(out, upper_of(static_cast<char32_t>(cp)));
  }
  return out;
}

}  // namespace quarrow::base
