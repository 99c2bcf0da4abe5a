#include "window/placement.h"

#include <gtest/gtest.h>

#include <string>

namespace quarrow::window {
namespace {

std::string shown(const QRect& r) {
  return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
         std::to_string(r.y());
}

// Where the window opens, for screens larger and smaller than it, with and
// without a position chosen by the program. The frames are a Windows one
// (a 31-pixel title bar and 8-pixel borders), a frameless one and one
// assumed before an X11 window manager has told it.
TEST(OpeningGeometry, PutsTheWholeFrameWithinTheAvailableArea) {
  const QMargins windows{8, 31, 8, 8};
  const QMargins none{};
  const QSize preferred{1092, 760};
  const QSize least{900, 420};
  struct Case {
    const char* what;
    QRect available;
    QMargins frame;
    std::optional<QPoint> placed;
    QRect expected;  // the window without its frame
  };
  const Case cases[] = {
      {"large screen: preferred size, centred", {0, 0, 1920, 1200}, windows, {}, {414, 231, 1092, 760}},
      {"1366 x 768: as high as fits, frame from the top edge", {0, 0, 1366, 768}, windows, {}, {137, 31, 1092, 729}},
      {"1600 x 1000", {0, 0, 1600, 1000}, windows, {}, {254, 131, 1092, 760}},
      {"a taskbar at the bottom", {0, 0, 1366, 728}, windows, {}, {137, 31, 1092, 689}},
      {"a second screen, a panel at its top", {1920, 32, 1366, 736}, windows, {}, {2057, 63, 1092, 697}},
      {"no frame", {0, 0, 1366, 768}, none, {}, {137, 4, 1092, 760}},
      {"frame assumed", {0, 0, 1366, 768}, kAssumedFrame, {}, {137, 40, 1092, 720}},
      {"placed: kept, the size bounded by the room from there", {0, 0, 1366, 768}, windows, QPoint(100, 200),
       {108, 231, 1092, 529}},
      {"placed near the right edge: narrower, pushed back as far as the least width needs", {0, 0, 1366, 768},
       windows, QPoint(1000, 0), {458, 31, 900, 729}},
      {"placed left of the screen: pushed back in", {0, 0, 1366, 768}, windows, QPoint(-50, -10), {8, 31, 1092, 729}},
      {"placed too low for the least height: pushed up", {0, 0, 1366, 768}, windows, QPoint(0, 600),
       {8, 340, 1092, 420}},
      {"narrower than the least width: from the left edge", {0, 0, 800, 600}, windows, {}, {8, 31, 900, 561}},
      {"lower than the least height: from the top edge", {0, 0, 1366, 400}, windows, {}, {137, 31, 1092, 420}},
      {"smaller both ways, on a second screen", {1366, 0, 640, 400}, windows, QPoint(1500, 100),
       {1374, 31, 900, 420}},
  };
  for (const Case& c : cases) {
    const QRect got = opening_geometry(c.available, c.frame, preferred, least, c.placed);
    EXPECT_EQ(got, c.expected) << c.what << ": " << shown(got);
    // On each axis the frame lies within the area, or starts at its edge where it is the larger.
    const QRect outer = got.marginsAdded(c.frame);
    if (outer.width() <= c.available.width())
      EXPECT_TRUE(outer.left() >= c.available.left() && outer.right() <= c.available.right()) << c.what;
    else
      EXPECT_EQ(outer.left(), c.available.left()) << c.what;
    if (outer.height() <= c.available.height())
      EXPECT_TRUE(outer.top() >= c.available.top() && outer.bottom() <= c.available.bottom()) << c.what;
    else
      EXPECT_EQ(outer.top(), c.available.top()) << c.what;
  }
}

// A window that prefers less than its least size opens at its least size.
TEST(OpeningGeometry, NeverGoesBelowTheLeastSize) {
  const QRect got = opening_geometry({0, 0, 1366, 768}, {}, {300, 200}, {900, 420});
  EXPECT_EQ(got, QRect(233, 174, 900, 420)) << shown(got);
}

}  // namespace
}  // namespace quarrow::window
