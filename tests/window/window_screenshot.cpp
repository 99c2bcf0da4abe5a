// window_screenshot idle|running PATH: opens the operator window for the
// Config.yaml of the current folder, as `quarrow` without arguments would
// (its data sources reached through the ODBC settings of the environment),
// and saves a picture of the whole screen as PNG to PATH: "idle" as the
// window opens; "running" during a run of "all" with the default named
// config, which is then stopped: a few seconds into it, or as soon as a
// download has reported its failure (so that the lines before are still in
// view). Run by scripts/screenshot-window under Xvfb.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "run/messages.h"
#include "run/run_context.h"
#include "run/settings.h"
#include "window/operator_window_widget.h"

namespace {

constexpr int kRunMsBeforePicture = 3000;

int fail(const std::string& text) {
  std::fprintf(stderr, "window_screenshot: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::string(argv[1]) != "idle" && std::string(argv[1]) != "running")) {
    std::fprintf(stderr, "usage: window_screenshot idle|running PATH.png\n");
    return 2;
  }
  const bool running = std::string(argv[1]) == "running";
  const QString out = QString::fromLocal8Bit(argv[2]);
  QApplication app(argc, argv);

  namespace run = quarrow::run;
  const std::filesystem::path folder = std::filesystem::current_path();
  run::Settings settings;
  run::Messages messages;
  try {
    settings.doc = run::read_config_document(folder / "Config.yaml");
    run::read_required_settings(settings);
    messages.open_log(folder / "Quarrow.log", run::LogLevel::info);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  run::RunContext ctx(settings, messages);
  ctx.currentpath = folder;

  quarrow::window::OperatorWindow window(ctx);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return fail("the window was not shown");
  QTest::qWait(500);  // settled and painted

  if (running) {
    QElapsedTimer since_run;
    since_run.start();
    window.findChild<QPushButton*>(QStringLiteral("Run"))->click();
    auto* status = window.findChild<QLabel*>(QStringLiteral("status"));
    auto* pane = window.findChild<QPlainTextEdit*>(QStringLiteral("-OUTPUT-"));
    const bool under_way = QTest::qWaitFor(
        [&] {
          const bool failed = pane->toPlainText().contains(QStringLiteral("Cannot insert new Sage "));
          return status->text().contains(QStringLiteral(" rows, ")) &&
                 (failed || since_run.elapsed() >= kRunMsBeforePicture);
        },
        60000);
    if (!under_way || !window.run_in_progress()) return fail("the run did not get under way: " + status->text().toStdString());
  }

  // What the window shows now, on the screen before it is taken.
  window.repaint();
  QGuiApplication::sync();
  const QPixmap picture = window.screen()->grabWindow(0);
  if (running) {
    window.stop_run();
    if (!QTest::qWaitFor([&] { return !window.run_in_progress(); }, 60000)) return fail("the run did not stop");
  }
  if (!picture.save(out, "PNG")) return fail("cannot write " + out.toStdString());
  return 0;
}
