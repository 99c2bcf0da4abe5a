// window_screenshot MODE PATH: opens the operator window for the
// Config.yaml of the current folder, as `quarrow` without arguments would
// (its data sources reached through the ODBC settings of the environment),
// and saves a picture of the whole screen as PNG to PATH. MODE:
//   idle       as the window opens;
//   running    during a second run of "all" with the default named config
//              (so that its reads show against the first run's totals), a
//              few seconds into it; the run is then stopped;
//   completed  after a run of "invoices" with the named config FILES;
//   errors     after a run of "all" with the default named config;
//   failed     after a run of "all" with the named config TEST;
//   stopped    after a run of "all" with the default named config, stopped
//              a second or so in.
// Run by scripts/screenshot-window under Xvfb.
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <set>
#include <string>

#include "run/messages.h"
#include "run/run_context.h"
#include "run/settings.h"
#include "window/operator_window_widget.h"

namespace {

constexpr int kRunMsBeforePicture = 3000;
constexpr int kRunMsBeforeStop = 1500;

int fail(const std::string& text) {
  std::fprintf(stderr, "window_screenshot: %s\n", text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::set<std::string> modes{"idle", "running", "completed", "errors", "failed", "stopped"};
  if (argc != 3 || !modes.contains(argv[1])) {
    std::fprintf(stderr, "usage: window_screenshot idle|running|completed|errors|failed|stopped PATH.png\n");
    return 2;
  }
  const std::string mode = argv[1];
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
  run::RunPlan plan(settings);
  plan.currentpath = folder;
  run::RunContext ctx(messages);

  quarrow::window::OperatorWindow window(plan, ctx);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return fail("the window was not shown");
  QTest::qWait(500);  // settled and painted

  auto* status = window.findChild<QLabel*>(QStringLiteral("status"));
  auto* run_button = window.findChild<QPushButton*>(QStringLiteral("Run"));
  const auto pick = [&](const char* config, const char* key) {
    auto* list = window.findChild<QListWidget*>(QStringLiteral("ConfigList"));
    if (config) {
      const QList<QListWidgetItem*> found = list->findItems(QString::fromLatin1(config), Qt::MatchExactly);
      if (found.isEmpty()) return false;
      list->setCurrentItem(found.first());
    }
    window.findChild<QRadioButton*>(QString::fromLatin1(key))->setChecked(true);
    return true;
  };
  const auto run_to_end = [&] {
    run_button->click();
    return QTest::qWaitFor([&] { return !window.run_in_progress(); }, 120000);
  };
  // Started, then let run until its status shows rows against a total.
  const auto run_under_way = [&] {
    QElapsedTimer since_run;
    since_run.start();
    run_button->click();
    return QTest::qWaitFor(
               [&] {
                 return status->text().contains(QStringLiteral(" rows, ")) &&
                        (mode != "running" || status->text().contains(QStringLiteral("%"))) &&
                        since_run.elapsed() >= (mode == "stopped" ? kRunMsBeforeStop : kRunMsBeforePicture);
               },
               60000) &&
           window.run_in_progress();
  };
  const auto stop = [&] {
    window.stop_run();
    return QTest::qWaitFor([&] { return !window.run_in_progress(); }, 60000);
  };

  bool ready = true;
  if (mode == "running") ready = run_to_end() && run_under_way();
  if (mode == "completed") ready = pick("FILES", "i") && run_to_end();
  if (mode == "errors") ready = run_to_end();
  if (mode == "failed") ready = pick("TEST", "a") && run_to_end();
  if (mode == "stopped") ready = run_under_way() && stop();
  if (!ready) return fail(mode + ": the run did not go as planned: " + status->text().toStdString());
  QTest::qWait(300);  // the last lines painted

  // What the window shows now, on the screen before it is taken.
  window.repaint();
  QGuiApplication::sync();
  const QPixmap picture = window.screen()->grabWindow(0);
  if (window.run_in_progress() && !stop()) return fail("the run did not stop");
  if (!picture.save(out, "PNG")) return fail("cannot write " + out.toStdString());
  return 0;
}
