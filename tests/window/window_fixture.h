#pragma once
// What the window tests share: one QApplication for the test program on the
// offscreen platform, with three screens (a wide 1920 x 1200 one, first; a
// 1366 x 768 laptop; a 1920 x 1080 screen at 200%, 960 x 540 in the
// window's units),
// and a fixture holding settings, messages and a run context, with run steps
// that record what the window asked for.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/platform.h"
#include "control/program.h"
#include "run/messages.h"
#include "run/run_context.h"
#include "run/settings.h"
#include "support/scratch_folder.h"
#include "window/operator_window_widget.h"
#include "window/window_run.h"

namespace quarrow::window::testing_support {

inline constexpr const char* kScreens = R"({
  "windowFrameMargins": true,
  "screens": [
    {"name": "wide", "x": 0, "y": 0, "width": 1920, "height": 1200, "dpr": 1},
    {"name": "laptop", "x": 1920, "y": 0, "width": 1366, "height": 768, "dpr": 1},
    {"name": "double", "x": 3286, "y": 0, "width": 960, "height": 540, "dpr": 2}
  ]
})";

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<test_support::ScratchFolder>();
    folder_->write("screens.json", kScreens);
    static std::string platform;
    platform = "offscreen:configfile=" + base::utf8_of(*folder_ / "screens.json");
    static int argc = 3;
    static char arg0[] = "window_tests";
    static char arg1[] = "-platform";
    static char* argv[] = {arg0, arg1, platform.data(), nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override {
    app_.reset();
    folder_.reset();
  }

 private:
  std::unique_ptr<test_support::ScratchFolder> folder_;
  std::unique_ptr<QApplication> app_;
};

inline ::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

using run::Node;
using Entries = std::vector<std::pair<std::string, std::string>>;
using Lines = std::vector<std::string>;

// How a line of the output pane is marked: by its colour.
enum class Mark { plain, warning, error };
using MarkedLines = std::vector<std::pair<std::string, Mark>>;

inline run::Node text(std::string value) { return run::Node::make_scalar(run::Node::Type::text, std::move(value)); }

// A named config from its keys and values, all texts.
inline run::Node config(const Entries& entries) {
  std::vector<std::pair<std::string, run::Node>> nodes;
  for (const auto& [key, value] : entries) nodes.emplace_back(key, text(value));
  return run::Node::make_mapping(std::move(nodes));
}

inline run::Node sqlite_config(const std::string& prefix) {
  return config({{"DSN", "SageLive"}, {"UID", "manager"}, {"PWD", "secret"}, {"EXPORT_TYPE", "sqlite"}, {"PREFIX", prefix}});
}

// Holds a run at the first progress note of one table until the run is
// asked to stop or the test lets it go, so the run is known to be under way
// while the test looks at the window. Wraps the window's own observer: the
// window still hears every note.
class RunGate {
 public:
  RunGate(std::string verb, std::string table) : verb_(std::move(verb)), table_(std::move(table)) {}

  // The standard activation and run, with the gate on the run's progress.
  RunSteps steps() {
    RunSteps steps = RunSteps::standard();
    steps.run = [this](const run::RunPlan& plan, run::RunContext& ctx) {
      const run::ProgressObserver shown = ctx.control.progress;
      ctx.control.progress = [this, shown, &ctx](const run::TableProgress& p) {
        if (shown) shown(p);
        if (p.verb == verb_ && p.table == table_ && !reached_.exchange(true)) hold(ctx);
      };
      control::run_sage(plan, ctx);
      ctx.control.progress = shown;
    };
    return steps;
  }
  bool reached() const { return reached_; }
  void release() { released_ = true; }

 private:
  void hold(const run::RunContext& ctx) const {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!released_ && !ctx.control.stop_requested && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::string verb_;
  std::string table_;
  std::atomic<bool> reached_{false};
  std::atomic<bool> released_{false};
};

class WindowTest : public ::testing::Test {
 protected:
  // Each test's runs hold the lock of a working folder of their own.
  WindowTest() { plan_.currentpath = lock_folder_.path(); }

  // Settings with these named configs, in this order; the first is the default.
  void use_configs(std::vector<std::pair<std::string, run::Node>> configs) {
    settings_.defaultconfig = configs.empty() ? std::string() : configs.front().first;
    settings_.doc = run::Node::make_mapping({{"DEFAULTCONFIG", text(settings_.defaultconfig)},
                                        {"CONFIGS", run::Node::make_mapping(std::move(configs))}});
  }

  // Run steps that record their calls, print one line each and count three
  // exports per run; during_run_, if set, is called in the middle of a run.
  RunSteps recording_steps() {
    return RunSteps{[this](run::RunPlan&, run::RunContext& ctx, const std::string& name) {
                      calls_.push_back("activate " + name);
                      ctx.print("activated " + name);
                    },
                    [this](const run::RunPlan& plan, run::RunContext& ctx) {
                      calls_.push_back("run " + std::string(plan.runtype->word));
                      ctx.outputcount += 3;
                      if (during_run_) during_run_(ctx);
                      ctx.print("ran " + std::string(plan.runtype->word));
                    }};
  }

  // The window, shown, with the given run steps (by default recording ones).
  OperatorWindow& open(std::optional<RunSteps> steps = std::nullopt) {
    window_.reset();  // the earlier window gives the console back first
    window_ = std::make_unique<OperatorWindow>(plan_, ctx_, steps ? std::move(*steps) : recording_steps());
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    return *window_;
  }

  // The window, shown on the named screen of QtEnvironment: placed by the
  // test below a title bar's height, or left to place itself.
  OperatorWindow& open_on_screen(const char* name, bool placed = true) {
    QScreen* screen = nullptr;
    for (QScreen* s : QGuiApplication::screens())
      if (s->name() == QLatin1String(name)) screen = s;
    EXPECT_NE(screen, nullptr) << name;
    window_.reset();
    window_ = std::make_unique<OperatorWindow>(plan_, ctx_, recording_steps());
    if (screen) {
      window_->setScreen(screen);
      if (placed) window_->move(screen->availableGeometry().topLeft() + QPoint(0, kTitleBar));
    }
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    return *window_;
  }
  static constexpr int kTitleBar = 40;

  template <typename W>
  W* child(const char* name) {
    W* widget = window_->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  QListWidget* config_list() { return child<QListWidget>("ConfigList"); }

  // An entry of a menu, by the menu's title and the entry's, without their mnemonics.
  QAction* menu_action(const char* menu, const char* entry) {
    for (QAction* m : window_->menuBar()->actions())
      if (QString(m->text()).remove(QLatin1Char('&')) == QLatin1String(menu))
        for (QAction* action : m->menu()->actions())
          if (QString(action->text()).remove(QLatin1Char('&')) == QLatin1String(entry)) return action;
    ADD_FAILURE() << "no menu entry " << entry;
    return nullptr;
  }

  // A radio button takes clicks on its indicator and label only, so it is
  // clicked near its left edge; a push button anywhere.
  void click(const char* name) {
    auto* button = child<QAbstractButton>(name);
    const bool radio = qobject_cast<QRadioButton*>(button) != nullptr;
    QTest::mouseClick(button, Qt::LeftButton, {}, radio ? QPoint(4, button->height() / 2) : button->rect().center());
  }

  void click_config(int row, Qt::KeyboardModifiers modifiers = {}) {
    QListWidget* list = config_list();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, list->visualItemRect(list->item(row)).center());
  }

  // Has the runs of recording_steps() wait in their middle until
  // release_runs() or a stop; run_held() tells that one is waiting.
  void hold_runs() {
    held_ = false;
    released_ = false;
    during_run_ = [this](run::RunContext& ctx) {
      held_ = true;
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!released_ && !ctx.control.stop_requested && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
  }
  bool run_held() {
    return QTest::qWaitFor([this] { return held_.load(); }, 10000);
  }
  void release_runs() { released_ = true; }

  // Waits until the run under way, if any, has ended and shown its outcome.
  void wait_for_run_end() {
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window_->run_in_progress(); }, 60000));
  }

  // Clicks Run and waits for the run to end.
  void run_and_wait() {
    click("Run");
    wait_for_run_end();
  }

  // The lines of the output pane, and how each is marked: red for an error,
  // orange for a warning, the pane's own colour otherwise.
  Lines pane() {
    Lines lines;
    for (const auto& [line, mark] : pane_marked()) lines.push_back(line);
    return lines;
  }
  MarkedLines pane_marked() {
    MarkedLines lines;
    const QTextDocument* doc = child<QPlainTextEdit>("-OUTPUT-")->document();
    if (doc->isEmpty() && doc->blockCount() == 1) return lines;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
      Mark mark = Mark::plain;
      for (auto f = b.begin(); !f.atEnd(); ++f) {
        const QBrush brush = f.fragment().charFormat().foreground();
        if (brush.style() == Qt::NoBrush || brush.color().hsvSaturation() < 0x80) continue;
        const int hue = brush.color().hsvHue();
        if (hue <= 10 || hue >= 350) mark = Mark::error;
        if (hue >= 20 && hue <= 40 && mark == Mark::plain) mark = Mark::warning;
      }
      lines.emplace_back(b.text().toStdString(), mark);
    }
    return lines;
  }

  std::string status() { return child<QLabel>("status")->text().toStdString(); }

  test_support::ScratchFolder lock_folder_;
  run::Settings settings_;
  run::Messages messages_;
  run::RunPlan plan_{settings_};  // the plan the window opens with
  run::RunContext ctx_{messages_};
  std::vector<std::string> calls_;
  std::function<void(run::RunContext&)> during_run_;
  std::atomic<bool> held_{false};
  std::atomic<bool> released_{false};
  std::unique_ptr<OperatorWindow> window_;
};

}  // namespace quarrow::window::testing_support
