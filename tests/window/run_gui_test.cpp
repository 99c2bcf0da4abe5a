/*
 * Drives run_gui from start to close: a callback queued beforehand clicks Run and Exit inside its
 * event loop, and the checks follow once it returns.
 */
#include <QTimer>

#include "window/operator_window.h"
#include "window/window_fixture.h"

namespace quarrow::window::testing_support {
namespace {

// Hidden windows are skipped, so null also means that a window still in memory has been closed.
OperatorWindow* open_operator_window() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<OperatorWindow*>(widget); window != nullptr && window->isVisible()) return window;
  return nullptr;
}

// run_gui announces the start on the console, shows the window until it is
// closed, and hands the console back.
TEST_F(WindowTest, RunGuiRunsUntilTheWindowIsClosed) {
  use_configs({{"LIVE", sqlite_config("X_")}});
  std::vector<std::string> console;
  messages_.set_console_sink([&](std::string_view line) { console.emplace_back(line); });

  // Filled before Exit is clicked, because the pane can't be looked up through a visible window
  // afterwards.
  std::string pane_text;
  // Must be queued before run_gui, which blocks until the window closes; the zero delay fires once
  // events are processed.
  QTimer::singleShot(0, [&] {
    OperatorWindow* window = open_operator_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle().toStdString(), "Quarrow User Interface");
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("Run")), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->run_in_progress(); }, 30000));
    pane_text = window->findChild<QPlainTextEdit*>(QStringLiteral("-OUTPUT-"))->toPlainText().toStdString();
    QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("Exit")), Qt::LeftButton);
  });
  run_gui(plan_, ctx_, recording_steps());

  // Exact equality also proves that the steps' own lines, such as "ran all", stayed off this sink.
  EXPECT_EQ(console, (std::vector<std::string>{"Quarrow process starting..."}));
  // Searching backwards from position 0 can match only at 0, making this a prefix test.
  EXPECT_EQ(pane_text.rfind("You selected type: all", 0), 0u) << pane_text;
  EXPECT_EQ(calls_, (Lines{"activate LIVE", "run all"}));
  EXPECT_EQ(open_operator_window(), nullptr);

  ::testing::internal::CaptureStdout();
  ctx_.print("console again");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "console again\n");
}

}  // namespace
}  // namespace quarrow::window::testing_support
