// The window as the operator works it from the keyboard and while runs come
// and go: where the focus goes, the close question, the status row, the
// output pane following its lines, and its sizes.
#include <QElapsedTimer>
#include <QMessageBox>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>

#include "control/working_folder.h"
#include "window/window_fixture.h"

namespace quarrow::window::testing_support {
namespace {

class WindowStates : public WindowTest {
 protected:
  void SetUp() override { use_configs({{"LIVE", sqlite_config("X_")}, {"FILES", sqlite_config("F_")}}); }

  QWidget* focused() { return QApplication::focusWidget(); }
  QPushButton* button(const char* name) { return child<QPushButton>(name); }
  QPlainTextEdit* output() { return child<QPlainTextEdit>("-OUTPUT-"); }
};

// Enter presses the focused button. While a run lasts the focus is on Stop
// (Enter stops the run, never asks to close the window), and after the run
// it is back on Run, so Enter runs again rather than closing the window.
TEST_F(WindowStates, FocusIsOnStopDuringARunAndOnRunAfterIt) {
  open();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  QSignalSpy closed(window_.get(), &OperatorWindow::closed);
  hold_runs();
  click("Run");
  ASSERT_TRUE(run_held());
  EXPECT_EQ(focused(), button("Stop"));
  release_runs();
  wait_for_run_end();
  EXPECT_EQ(focused(), button("Run"));

  hold_runs();
  QTest::keyClick(focused(), Qt::Key_Return);  // runs again
  ASSERT_TRUE(run_held());
  EXPECT_EQ(focused(), button("Stop"));
  QTest::keyClick(focused(), Qt::Key_Return);  // stops it
  EXPECT_NE(focused(), button("Exit"));
  wait_for_run_end();
  EXPECT_EQ(focused(), button("Run"));
  EXPECT_TRUE(status().starts_with("Stopped by the operator after 3 exports  (all / LIVE, ")) << status();

  during_run_ = nullptr;
  QTest::keyClick(focused(), Qt::Key_Enter);
  wait_for_run_end();
  EXPECT_EQ(calls_, (Lines{"activate LIVE", "run all", "activate LIVE", "run all", "activate LIVE", "run all"}));
  EXPECT_EQ(closed.count(), 0);
  EXPECT_TRUE(window_->isVisible());
}

// The question "Stop it and close?" belongs to the run: when the run ends
// while it is asked, it closes itself and the window stays. After Yes, the
// status row says that the window closes once the run has stopped.
TEST_F(WindowStates, TheCloseQuestionEndsWithTheRun) {
  open();
  QSignalSpy closed(window_.get(), &OperatorWindow::closed);
  hold_runs();
  click("Run");
  ASSERT_TRUE(run_held());
  QString asked;
  QTimer::singleShot(0, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) asked = box->text();
    release_runs();  // the run ends while the question is open
  });
  QTimer::singleShot(5000, [] {  // a question left open is answered, so the test ends
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) box->button(QMessageBox::No)->click();
  });
  QElapsedTimer asking;
  asking.start();
  window_->close();
  EXPECT_LT(asking.elapsed(), 4000);
  EXPECT_EQ(asked.toStdString(), kCloseDuringRunQuestion);
  EXPECT_FALSE(window_->run_in_progress());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(window_->isVisible());
  EXPECT_EQ(closed.count(), 0);
  EXPECT_TRUE(status().starts_with("Completed: 3 exports  (all / LIVE, 3 exports, ")) << status();

  hold_runs();
  click("Run");
  ASSERT_TRUE(run_held());
  std::string status_after_yes;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::Yes)->click();
  });
  window_->close();
  status_after_yes = status();
  EXPECT_TRUE(status_after_yes.ends_with("; the window closes when the run has stopped")) << status_after_yes;
  EXPECT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, 10000));
  EXPECT_FALSE(window_->isVisible());
}

// The status row says what the window does when it runs nothing yet or
// nothing at all; the pane stays as it was.
TEST_F(WindowStates, StatusRowTellsWhyNothingRunsYet) {
  open();
  click("pc");
  click("Run");
  EXPECT_EQ(status(), "Purchase Credits has no download");
  EXPECT_TRUE(pane().empty());
  EXPECT_TRUE(calls_.empty());

  click("a");
  std::optional<base::FolderLock> other = control::lock_working_folder(plan_.currentpath);  // a scheduled run's
  click("Run");
  EXPECT_TRUE(QTest::qWaitFor([&] { return status() == "Waiting for another Quarrow run in this folder..."; }, 3000)) << status();
  EXPECT_TRUE(calls_.empty());
  other.reset();
  wait_for_run_end();
  EXPECT_EQ(calls_, (Lines{"activate LIVE", "run all"}));
  EXPECT_TRUE(status().starts_with("Completed: 3 exports  (all / LIVE, 3 exports, ")) << status();
}

// Stop while the run waits for the working folder ends the wait at once:
// the run is stopped, not failed, and runs nothing.
TEST_F(WindowStates, StopEndsTheWaitForTheFolder) {
  open();
  std::optional<base::FolderLock> other = control::lock_working_folder(plan_.currentpath);  // a scheduled run's
  click("Run");
  ASSERT_TRUE(QTest::qWaitFor([&] { return status() == "Waiting for another Quarrow run in this folder..."; }, 3000));
  QElapsedTimer stopping;
  stopping.start();
  click("Stop");
  EXPECT_TRUE(QTest::qWaitFor([this] { return !window_->run_in_progress(); }, 1500));
  EXPECT_LT(stopping.elapsed(), 1500);
  wait_for_run_end();
  EXPECT_TRUE(calls_.empty());
  const MarkedLines lines = pane_marked();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], std::make_pair(std::string("Run stopped by the operator."), Mark::warning));
  EXPECT_EQ(lines.back(), std::make_pair(std::string("Stopped by the operator after 0 exports"), Mark::warning));
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const auto& l) { return l.second == Mark::error; }));
}

// New lines stay in view while the pane was at its end, also after the
// window was made smaller; scrolled back, the pane stays where it was until
// End or Ctrl+End takes it to the end again.
TEST_F(WindowStates, ThePaneFollowsNewLinesWhileAtItsEnd) {
  open_on_screen("wide");
  QScrollBar* bar = output()->verticalScrollBar();
  auto at_end = [&] {
    QCoreApplication::processEvents();
    return bar->value() == bar->maximum();
  };
  auto last_line_shown = [&] {
    QCoreApplication::processEvents();
    QTextCursor end(output()->document());
    end.movePosition(QTextCursor::End);
    return output()->viewport()->rect().contains(output()->cursorRect(end).center());
  };
  for (int i = 0; i < 100; ++i) ctx_.print("line " + std::to_string(i));
  EXPECT_TRUE(at_end());

  window_->resize(window_->minimumSizeHint());
  ctx_.print("after the resize");
  EXPECT_TRUE(at_end());
  EXPECT_TRUE(last_line_shown());
  window_->resize(window_->minimumSizeHint() + QSize(200, 50));
  ctx_.print("narrower and wider again");
  EXPECT_TRUE(last_line_shown());

  for (const auto& [key, modifiers] : {std::pair{Qt::Key_End, Qt::ControlModifier}, std::pair{Qt::Key_End, Qt::NoModifier}}) {
    bar->triggerAction(QAbstractSlider::SliderToMinimum);  // as the operator drags it
    ctx_.print("while scrolled back");
    EXPECT_EQ(bar->value(), 0);
    QTest::keyClick(output(), key, modifiers);
    EXPECT_TRUE(at_end());
    ctx_.print("followed again");
    EXPECT_TRUE(last_line_shown());
  }

  // Scrolled back, a new run brings the pane to its end: its lines are in view.
  bar->triggerAction(QAbstractSlider::SliderPageStepSub);
  ASSERT_FALSE(at_end());
  run_and_wait();
  EXPECT_TRUE(at_end());
  EXPECT_TRUE(last_line_shown());
}

// The newest line is whole at every size of the window: the pane's text
// area is a whole number of lines high, with long lines that wrap too.
TEST_F(WindowStates, ThePanesLastLineIsWholeAtEverySize) {
  open_on_screen("wide");
  for (int i = 0; i < 60; ++i) ctx_.print(i % 7 == 0 ? std::string(400, 'w') : "line " + std::to_string(i));
  for (const QSize size : {QSize(912, 450), QSize(913, 451), QSize(1000, 487), QSize(1366, 700), QSize(1200, 533)}) {
    window_->resize(size);
    for (int extra = 0; extra < 3; ++extra) {
      ctx_.print("newest " + std::to_string(extra));
      QCoreApplication::processEvents();
      QTextCursor end(output()->document());
      end.movePosition(QTextCursor::End);
      const QRect line = output()->cursorRect(end);
      EXPECT_LE(line.bottom(), output()->viewport()->rect().bottom()) << size.width() << "x" << size.height();
      EXPECT_GE(line.top(), 0);
    }
    // Whatever the lines' heights come to on a screen, none is cut: the
    // text area holds a whole number of them.
    const int text = output()->viewport()->height() - 2 * static_cast<int>(output()->document()->documentMargin());
    EXPECT_EQ(text % output()->fontMetrics().lineSpacing(), 0) << size.width() << "x" << size.height();
  }
}

// The pane shows when it has the focus, as the other controls do.
TEST_F(WindowStates, ThePaneShowsItsFocus) {
  open();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  button("Run")->setFocus();
  const QImage without = output()->grab().toImage();
  output()->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(focused(), output());
  const QImage with = output()->grab().toImage();
  EXPECT_NE(with, without);
}

// At its minimum size the window shows every label of its controls whole.
TEST_F(WindowStates, TheMinimumSizeKeepsEveryLabelWhole) {
  open();
  window_->resize(window_->minimumSizeHint());
  QCoreApplication::processEvents();
  for (QAbstractButton* b : window_->findChildren<QAbstractButton*>())
    EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
  for (QLabel* l : window_->findChildren<QLabel*>()) {
    if (l->objectName() != QLatin1String("status") && !l->wordWrap()) {
      EXPECT_GE(l->width(), l->sizeHint().width()) << l->text().toStdString();
    }
  }
}

}  // namespace
}  // namespace quarrow::window::testing_support
