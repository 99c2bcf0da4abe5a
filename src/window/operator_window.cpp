#include "window/operator_window.h"

#include <QApplication>
#include <QEventLoop>
#include <cstdlib>
#include <memory>

#include "window/operator_window_widget.h"

namespace quarrow::window {
namespace {

// On X11 and Wayland systems Qt ends the process when it finds no display;
// say so instead, and let the program end with its summary.
bool display_available() {
#if defined(_WIN32) || defined(__APPLE__)
  return true;
#else
  return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr ||
         std::getenv("QT_QPA_PLATFORM") != nullptr;
#endif
}

}  // namespace

void run_gui(run::RunContext& ctx) {
  ctx.report("Info", "Quarrow process starting...");

  // QApplication keeps references to argc and argv for its whole life.
  static int argc = 1;
  static char arg0[] = "quarrow";
  static char* argv[] = {arg0, nullptr};
  std::unique_ptr<QApplication> app;
  if (QCoreApplication::instance() == nullptr) {
    if (!display_available()) {
      ctx.report("Error", "The operator window needs a display; none was found (DISPLAY is not set). "
                          "Give a run type on the command line instead");
      return;
    }
    app = std::make_unique<QApplication>(argc, argv);
  }

  OperatorWindow window(ctx);
  QEventLoop loop;
  QObject::connect(&window, &OperatorWindow::closed, &loop, &QEventLoop::quit);
  window.show();
  loop.exec();
}

}  // namespace quarrow::window
