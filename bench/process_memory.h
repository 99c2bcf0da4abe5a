#pragma once
// The benchmarks' view of their own memory, from Linux's /proc (0 elsewhere).
#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

// Kilobytes of the process's "Vm..." line (VmRSS, VmHWM, ...).
inline long status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  return 0;
}

// Starts a new peak (VmHWM) from the memory held now.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace bench
