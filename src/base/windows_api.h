#pragma once
// The Windows API for the units that call it (Windows builds only): <windows.h>
// without its rarely used parts and without its min and max macros, which
// would break std::min and std::numeric_limits<T>::max. Every unit takes
// <windows.h> from here, so all of them see the same declarations.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX  // (the C++ library defines it too)
#endif
#include <windows.h>

#include <string>

namespace quarrow::base {

// The system's text of a Windows error code (GetLastError) as UTF-8, from
// FormatMessageW, without the line end and full stop the system adds; every
// Windows failure text of the system comes from here.
std::string windows_error_text(unsigned long code);

}  // namespace quarrow::base
#endif
