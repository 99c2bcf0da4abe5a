#include "window/operator_window.h"

#include <QApplication>
#include <QEventLoop>
#include <QFont>
#include <memory>

#include "base/failure.h"
#include "window/display.h"
#include "window/operator_window_widget.h"

namespace quarrow::window {

void run_gui(const run::RunPlan& plan, run::RunContext& ctx) { run_gui(plan, ctx, RunSteps::standard()); }

void run_gui(const run::RunPlan& plan, run::RunContext& ctx, const RunSteps& steps) {
  ctx.report(run::LogLevel::info, "Quarrow process starting...");

  // QApplication keeps references to argc and argv for its whole life.
  static int argc = 1;
  static char arg0[] = "quarrow";
  static char* argv[] = {arg0, nullptr};
  std::unique_ptr<QApplication> app;
  if (QCoreApplication::instance() == nullptr) {
    try {
      check_display();
    } catch (const Failure& failure) {
      ctx.report(run::LogLevel::error, failure.what());
      return;
    }
    app = std::make_unique<QApplication>(argc, argv);
    // Letters antialiased whatever the system's font smoothing: drawn
    // without it, an outline font with few hints loses strokes thinner than
    // a pixel (under wine, Tahoma's "f" loses its hook and reads as "t", the
    // top bars of "T" and "E" go).
    QFont font = QApplication::font();
    font.setStyleStrategy(QFont::PreferAntialias);
    QApplication::setFont(font);
  }

  OperatorWindow window(plan, ctx, steps);
  QEventLoop loop;
  QObject::connect(&window, &OperatorWindow::closed, &loop, &QEventLoop::quit);
  window.show();
  loop.exec();
}

}  // namespace quarrow::window
