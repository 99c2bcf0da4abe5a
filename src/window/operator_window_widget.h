#pragma once
// OperatorWindow: the widgets of the operator window and their events.
// From construction until it is closed (or destroyed) the window's output
// pane is the console of ctx.messages; the log is not affected.
//
// A run is carried out on a thread of its own (see window_run.h), so the
// window keeps painting and answering while it lasts. Its messages reach the
// pane (output_pane.h) in order through queued calls. While a run lasts the
// choices, the config list and Run are disabled (clicks on them are dropped,
// not kept for later), the focus is on Stop, the status row shows the run's
// progress (or that it waits for another run in the working folder), and
// Stop asks the run to end at its next safe point. Closing the window during
// a run asks whether to stop it; after Yes the window closes once the run
// has ended, and a run that ends while the question is open closes the
// question and leaves the window open. After a run the focus is back on Run,
// and the status row and the pane's last line give the run's verdict
// (run_status.h). A new run brings the pane to its end.
//
// Run is the window's default button: Enter starts a run wherever the focus
// is, but in the output pane and on another push button (which Enter
// presses). The focus is on Run, and shown, from the start.
//
// Closing the window (Exit, File > Exit, the window's own close) gives the
// console back and emits closed(). Destroying the window during a run asks
// the run to stop and waits for it.
#include <QElapsedTimer>
#include <QMainWindow>
#include <QTimer>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "run/run_context.h"
#include "window/progress_mailbox.h"
#include "window/run_status.h"
#include "window/run_type_buttons.h"
#include "window/window_run.h"

class QAction;
class QCloseEvent;
class QKeyEvent;
class QResizeEvent;
class QLabel;
class QMessageBox;
class QPushButton;
class QRadioButton;
class QShowEvent;

namespace quarrow::window {

class ConfigListBox;
class OutputPane;

// The About box's title and text for a version and a year (the build's).
inline constexpr const char* kAboutTitle = "About this program...         ";
std::string about_text(std::string_view version, int year);

// The question asked when the window is closed during a run.
inline constexpr const char* kCloseDuringRunQuestion = "A run is in progress. Stop it and close?";

class OperatorWindow : public QMainWindow {
  Q_OBJECT

 public:
  OperatorWindow(const run::RunPlan& plan, run::RunContext& ctx, RunSteps steps = RunSteps::standard(),
                 QWidget* parent = nullptr);
  ~OperatorWindow() override;
  OperatorWindow(const OperatorWindow&) = delete;
  OperatorWindow& operator=(const OperatorWindow&) = delete;

  // "Run" and File > "Run currently selected option": starts the selected
  // run type with the selected named config, or the default one. Does
  // nothing while a run lasts.
  void run_selected();
  // "Stop": the run under way ends at its next safe point.
  void stop_run();
  bool run_in_progress() const { return running_; }
  // The plan the next run starts from (window thread only).
  const run::RunPlan& plan() const { return *plan_; }
  // Help > "About...": the modal About box.
  void show_about();

 signals:
  void run_finished();  // the last run's lines and status are shown
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* build_central();
  void build_menus();
  void config_selection_changed();
  void show_details(const std::string* picked);
  void release_console();
  // The size the window would rather open at: the output pane 150 characters
  // by 30 lines. It opens so (placement.h), or smaller where the screen is.
  QSize preferred_size() const;

  // Any thread: the console sink of the messages.
  void console_line(std::string_view line, std::optional<run::LogLevel> level);
  // Window thread only.
  void append_output(const QString& line, std::optional<run::LogLevel> level);
  void take_progress();
  void show_status();
  void set_running(bool running);
  void finish_run(RunOutcome outcome, run::RunPlan plan);
  // The config list as high as the pane's lines allow: it shows no more rows
  // than the pane shows lines, and at least three (all when fewer).
  void fit_config_rows();
  bool confirm_stop_and_close();

  // The window's own plan, which each run starts from as a copy, and which
  // takes the plan as that run left it once it has ended (never touched
  // while a run lasts).
  std::optional<run::RunPlan> plan_;
  run::RunContext& ctx_;
  const std::string version_;  // the About box's, read before any run
  RunSteps steps_;
  bool console_taken_ = false;
  bool opened_ = false;

  std::array<QRadioButton*, kRunTypeButtons.size()> buttons_{};
  ConfigListBox* config_list_ = nullptr;
  QLabel* details_ = nullptr;
  OutputPane* output_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* run_button_ = nullptr;
  QPushButton* stop_button_ = nullptr;
  QAction* run_action_ = nullptr;
  std::vector<std::string> config_names_;  // the rows of ConfigList, as written in the document

  // The run under way, if any. The run thread owns ctx_ and its copy of the
  // plan while it lasts; this thread touches only ctx_.control.stop_requested
  // and what the run thread hands over (lines, progress notes, the outcome,
  // the plan as the run left it).
  std::thread worker_;
  bool running_ = false;
  bool stopping_ = false;
  bool waiting_ = false;  // for the working folder
  bool close_after_run_ = false;
  QMessageBox* question_ = nullptr;  // "Stop it and close?" while it is asked
  RunChoice choice_;
  std::optional<ProgressNote> note_;
  ProgressMailbox mailbox_;
  RunTally tally_;           // of the run under way
  std::string waiting_for_;  // what the run waits for (a connection), if anything
  QElapsedTimer clock_;
  QTimer ticker_;
};

}  // namespace quarrow::window
