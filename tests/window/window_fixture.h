#pragma once
// What the window tests share: one QApplication for the test program (on the
// offscreen platform), and a fixture holding settings, messages and a run
// context, with run steps that record what the window asked for.
#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "run/messages.h"
#include "run/run_context.h"
#include "run/settings.h"
#include "window/operator_window_widget.h"

namespace quarrow::window::testing_support {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char arg0[] = "window_tests";
    static char* argv[] = {arg0, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QApplication> app_;
};

inline ::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

using run::Node;
using Entries = std::vector<std::pair<std::string, std::string>>;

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

class WindowTest : public ::testing::Test {
 protected:
  // Settings with these named configs, in this order; the first is the default.
  void use_configs(std::vector<std::pair<std::string, run::Node>> configs) {
    settings_.defaultconfig = configs.empty() ? std::string() : configs.front().first;
    settings_.doc = run::Node::make_mapping({{"DEFAULTCONFIG", text(settings_.defaultconfig)},
                                        {"CONFIGS", run::Node::make_mapping(std::move(configs))}});
  }

  // The window, shown, with run steps that record their calls, print one line
  // each and count three exports per run.
  OperatorWindow& open() {
    RunSteps steps{[this](run::RunContext& ctx, const std::string& name) {
                     calls_.push_back("activate " + name);
                     ctx.print("activated " + name);
                   },
                   [this](run::RunContext& ctx) {
                     calls_.push_back("run " + std::string(ctx.runtype->word));
                     ctx.outputcount += 3;
                     if (during_run_) during_run_(ctx);
                     ctx.print("ran " + std::string(ctx.runtype->word));
                   }};
    window_ = std::make_unique<OperatorWindow>(ctx_, std::move(steps));
    window_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    return *window_;
  }

  template <typename W>
  W* child(const char* name) {
    W* widget = window_->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  QListWidget* config_list() { return child<QListWidget>("ConfigList"); }

  // A radio button takes clicks on its indicator and label only, so it is
  // clicked near its left edge; a push button anywhere.
  void click(const char* name) {
    auto* button = child<QAbstractButton>(name);
    const bool radio = qobject_cast<QRadioButton*>(button) != nullptr;
    QTest::mouseClick(button, Qt::LeftButton, {}, radio ? QPoint(4, button->height() / 2) : button->rect().center());
  }

  void click_config(int row) {
    QListWidget* list = config_list();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
  }

  // The lines of the output pane.
  std::vector<std::string> pane() {
    std::vector<std::string> lines;
    const QString all = child<QPlainTextEdit>("-OUTPUT-")->toPlainText();
    if (all.isEmpty()) return lines;
    for (const QString& line : all.split(QLatin1Char('\n'))) lines.push_back(line.toStdString());
    return lines;
  }

  run::Settings settings_;
  run::Messages messages_;
  run::RunContext ctx_{settings_, messages_};
  std::vector<std::string> calls_;
  std::function<void(run::RunContext&)> during_run_;
  std::unique_ptr<OperatorWindow> window_;
};

}  // namespace quarrow::window::testing_support
