#include "window/placement.h"

#include <algorithm>

namespace quarrow::window {
namespace {

// A start on one axis from `low` up to `high`; `low` where the range is empty.
int within(int start, int low, int high) { return std::max(low, std::min(start, high)); }

}  // namespace

QRect opening_geometry(const QRect& available, const QMargins& frame, QSize preferred, QSize least,
                       std::optional<QPoint> placed) {
  const QSize borders(frame.left() + frame.right(), frame.top() + frame.bottom());
  // The room from where the frame starts to the area's right and bottom edges.
  QPoint origin = available.topLeft();
  if (placed)
    origin = QPoint(within(placed->x(), available.left(), available.right()),
                    within(placed->y(), available.top(), available.bottom()));
  const QSize room = QSize(available.right() + 1 - origin.x(), available.bottom() + 1 - origin.y()) - borders;

  const QSize size = preferred.boundedTo(room).expandedTo(least);
  const QSize outer = size + borders;
  const QPoint wanted = placed ? *placed
                               : available.topLeft() + QPoint((available.width() - outer.width()) / 2,
                                                              (available.height() - outer.height()) / 2);
  const QPoint corner(within(wanted.x(), available.left(), available.right() + 1 - outer.width()),
                      within(wanted.y(), available.top(), available.bottom() + 1 - outer.height()));
  return QRect(corner + QPoint(frame.left(), frame.top()), size);
}

}  // namespace quarrow::window
