// window_screenshot idle|running PATH: opens the operator window for the
// Config.yaml of the current folder, as `quarrow` without arguments would
// (its data sources reached through the ODBC settings of the environment),
// and saves a picture of the whole screen as PNG to PATH: "idle" as the
// window opens; "running" a few seconds into a run of "all" with the
// default named config, which is then stopped. Run by
// scripts/screenshot-window under Xvfb.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPixmap>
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
    const bool under_way = QTest::qWaitFor(
        [&] {
          return status->text().contains(QStringLiteral(" rows, ")) && since_run.elapsed() >= kRunMsBeforePicture;
        },
        60000);
    if (!under_way || !window.run_in_progress()) return fail("the run did not get under way: " + status->text().toStdString());
  }

  const QPixmap picture = window.screen()->grabWindow(0);
  if (running) {
    window.stop_run();
    if (!QTest::qWaitFor([&] { return !window.run_in_progress(); }, 60000)) return fail("the run did not stop");
  }
  if (!picture.save(out, "PNG")) return fail("cannot write " + out.toStdString());
  return 0;
}
