#pragma once
// Where a top-level window first opens: the whole of its frame (the window
// and the margins the platform draws around it, such as a title bar) lies
// within the available area of its screen, on every platform.
//
// The window has the size it prefers where that fits, and less where it does
// not, but never less than the least size its layout allows. Its frame is
// centred in the area, or starts where the program placed it; it is pushed
// back inside the area where it would cross an edge. A frame larger than the
// area (a screen smaller than the window's least size) starts at the area's
// left and top edges, so that the title bar, the menus and the left end of
// each row stay on the screen.
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <optional>

namespace quarrow::window {

// The frame assumed where the platform cannot tell it before the window is
// shown (an X11 window manager adds its frame only once the window is
// mapped): a title bar and narrow borders.
inline constexpr QMargins kAssumedFrame{8, 40, 8, 8};

// The window's own geometry (without its frame), as QWidget::setGeometry
// takes it, in the area `available` (QScreen::availableGeometry). `placed` is
// the frame's top-left corner where the program chose one.
QRect opening_geometry(const QRect& available, const QMargins& frame, QSize preferred, QSize least,
                       std::optional<QPoint> placed = std::nullopt);

}  // namespace quarrow::window
