#include "window/display.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/failure.h"

#if !defined(_WIN32) && !defined(__APPLE__)
#include <xcb/xcb.h>
#endif

namespace quarrow::window {
namespace {

constexpr std::string_view kInstead = ". Give a run type on the command line instead";

#if !defined(_WIN32) && !defined(__APPLE__)
std::string_view variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

// Opens and closes a connection to the X server the way Qt's xcb platform
// will (DISPLAY, and XAUTHORITY for the credentials).
bool x_server_answers() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool answered = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);  // also frees a connection that failed
  return answered;
}
#endif

}  // namespace

void check_display() {
#if !defined(_WIN32) && !defined(__APPLE__)
  const std::string_view platform = variable("QT_QPA_PLATFORM");
  if (!platform.empty() && !platform.starts_with("xcb")) return;
  const std::string_view display = variable("DISPLAY");
  if (display.empty()) {
    if (platform.empty() && !variable("WAYLAND_DISPLAY").empty()) return;
    throw Failure("The operator window needs a display; none was found (DISPLAY is not set)" + std::string(kInstead));
  }
  if (!x_server_answers())
    throw Failure("The operator window needs a display; the X display " + std::string(display) + " does not answer" +
                  std::string(kInstead));
#endif
}

}  // namespace quarrow::window
