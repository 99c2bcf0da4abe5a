// 32-bit Windows only (CMakeLists.txt links it into every program there):
// x87 arithmetic rounded to double precision from the start, as the Microsoft
// runtime sets it. MinGW's start-up code leaves the x87 unit at extended
// precision, with which the C++ library's from_chars (built for the x87 unit)
// turns some decimal texts into a neighbour of the nearest double. No call is
// needed: the function runs before main.
#include <float.h>

namespace {

__attribute__((constructor)) void round_x87_arithmetic_to_double() { _controlfp(_PC_53, _MCW_PC); }

}  // namespace
