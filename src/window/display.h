#pragma once
// Whether the operator window can open here. On X11 systems Qt ends the
// whole process when it cannot reach the display it is given, so the window
// asks first and the program ends with its summary instead. Qt-free.
namespace quarrow::window {

// Returns when the window can be shown, or a platform is named that Qt is
// left to judge (QT_QPA_PLATFORM other than xcb); otherwise throws
// quarrow::Failure with the reason, for an Error line: no DISPLAY at all, or
// a DISPLAY that no X server answers.
void check_display();

}  // namespace quarrow::window
