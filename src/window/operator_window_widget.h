#pragma once
// OperatorWindow: the widgets of the operator window and their events.
// From construction until it is closed (or destroyed) the window's output
// pane is the console of ctx.messages; the log is not affected. A run blocks
// the window, but the pane repaints after each line it receives. Closing the
// window (Exit, File > Exit, the window's own close) gives the console back
// and emits closed().
#include <QMainWindow>
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "run/run_context.h"
#include "window/run_type_buttons.h"

class QCloseEvent;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QRadioButton;

namespace quarrow::window {

// What a run does once the window has chosen its named config and run type.
struct RunSteps {
  std::function<void(run::RunContext&, const std::string&)> activate;  // connect::load_config
  std::function<void(run::RunContext&)> run;                           // control::run_sage
  static RunSteps standard();
};

// The About box's title and text for a version and a year.
inline constexpr const char* kAboutTitle = "About this program...         ";
std::string about_text(std::string_view version, int year);

class OperatorWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit OperatorWindow(run::RunContext& ctx, RunSteps steps = RunSteps::standard(), QWidget* parent = nullptr);
  ~OperatorWindow() override;
  OperatorWindow(const OperatorWindow&) = delete;
  OperatorWindow& operator=(const OperatorWindow&) = delete;

  // "Run" and File > "Run currently selected option": the selected run type
  // with the selected named config, or the default one.
  void run_selected();
  // Help > "About...": the modal About box.
  void show_about();
  // Adds a line at the end of the output pane and lets the window repaint.
  void append_output(std::string_view line);

 signals:
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* build_central();
  void build_menus();
  void config_selection_changed();
  void release_console();

  run::RunContext& ctx_;
  RunSteps steps_;
  bool console_taken_ = false;
  std::array<QRadioButton*, kRunTypeButtons.size()> buttons_{};
  QListWidget* config_list_ = nullptr;
  QLabel* details_ = nullptr;
  QPlainTextEdit* output_ = nullptr;
  std::vector<std::string> config_names_;  // the rows of ConfigList, as written in the document
};

}  // namespace quarrow::window
