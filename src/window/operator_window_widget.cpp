#include "window/operator_window_widget.h"

#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QResizeEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <exception>

#include "base/failure.h"
#include "control/program.h"
#include "window/config_list_box.h"
#include "window/export_details.h"
#include "window/output_pane.h"
#include "window/placement.h"
#include "window/run_status.h"

namespace quarrow::window {
namespace {

constexpr int kTextPointSize = 11;
constexpr int kRadioWidthChars = 15;
constexpr int kButtonWidthChars = 16;
constexpr int kStatusTickMs = 250;

QString qt_text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Widths in characters are measured, as the window's sizes are given, in the
// width of the digit 0 of the widget's font.
int char_width(const QWidget* widget) { return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')); }

QFont text_font(const QWidget* widget) {
  QFont font = widget->font();
  font.setPointSize(kTextPointSize);
  return font;
}

QFrame* separator(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

}  // namespace

std::string about_text(std::string_view version, int year) {
  std::string text = "\n           Quarrow. Version : ";
  text += version;
  text += "              \nBuild " QUARROW_BUILD_VERSION ". Copyright (c) ";
  text += std::to_string(year);
  text += " Quarrow developers\n";
  return text;
}

OperatorWindow::OperatorWindow(const run::RunPlan& plan, run::RunContext& ctx, RunSteps steps, QWidget* parent)
    : QMainWindow(parent), plan_(plan), ctx_(ctx), version_(plan.version), steps_(std::move(steps)) {
  setWindowTitle(QStringLiteral("Quarrow User Interface"));
  build_menus();
  setCentralWidget(build_central());
  show_details(nullptr);
  ticker_.setInterval(kStatusTickMs);
  connect(&ticker_, &QTimer::timeout, this, [this] { show_status(); });
  ctx_.messages.set_level_console_sink(
      [this](std::string_view line, std::optional<run::LogLevel> level) { console_line(line, level); });
  console_taken_ = true;
  run_button_->setFocus(Qt::TabFocusReason);  // shown there from the start (showEvent)
}

OperatorWindow::~OperatorWindow() {
  if (worker_.joinable()) {
    ctx_.control.stop_requested = true;
    worker_.join();  // what it posted to this window is dropped with it
  }
  release_console();
}

void OperatorWindow::build_menus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  run_action_ = file->addAction(QStringLiteral("&Run currently selected option"));
  run_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
  QAction* exit = file->addAction(QStringLiteral("E&xit"));
  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  QAction* about = help->addAction(QStringLiteral("&About..."));
  connect(run_action_, &QAction::triggered, this, [this] { run_selected(); });
  connect(exit, &QAction::triggered, this, [this] { close(); });
  connect(about, &QAction::triggered, this, [this] { show_about(); });
}

QWidget* OperatorWindow::build_central() {
  auto* central = new QWidget(this);
  auto* rows = new QVBoxLayout(central);

  auto* prompt = new QLabel(QStringLiteral("Select from the choices below and click \"Run\""), central);
  prompt->setFont(text_font(prompt));
  rows->addWidget(prompt);

  // The run types, six to a row.
  auto* group = new QButtonGroup(central);
  group->setObjectName(QStringLiteral("runtype"));
  auto* grid = new QGridLayout();
  for (std::size_t i = 0; i < kRunTypeButtons.size(); ++i) {
    const RunTypeButton& entry = kRunTypeButtons[i];
    auto* button = new QRadioButton(qt_text(entry.label), central);
    button->setObjectName(qt_text(entry.key));
    const int indicator = button->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, button) +
                          button->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, button);
    // 15 characters, or more where the label needs more.
    button->setMinimumWidth(std::max(indicator + kRadioWidthChars * char_width(button), button->sizeHint().width()));
    button->setChecked(entry.key == kInitialKey);
    group->addButton(button);
    grid->addWidget(button, static_cast<int>(i / kButtonsPerRow), static_cast<int>(i % kButtonsPerRow));
    buttons_[i] = button;
  }
  rows->addLayout(grid);
  rows->addWidget(separator(central));

  // The named configs and the details of the one the next run will use.
  auto* configs_row = new QHBoxLayout();
  auto* config_caption = new QLabel(QStringLiteral("Config to run: \n(none = default)"), central);
  config_caption->setFont(text_font(config_caption));
  config_caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  configs_row->addWidget(config_caption, 0, Qt::AlignTop);

  for (const auto& [name, config] : named_configs(plan_->settings).entries()) config_names_.push_back(name);
  config_list_ = new ConfigListBox(config_names_, central);
  connect(config_list_, &QListWidget::itemSelectionChanged, this, [this] { config_selection_changed(); });
  configs_row->addWidget(config_list_);

  details_ = new QLabel(central);
  details_->setObjectName(QStringLiteral("c_exportdetails"));
  details_->setFont(text_font(details_));
  details_->setTextFormat(Qt::PlainText);
  details_->setWordWrap(true);  // the server form is longer than the row is wide
  details_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  configs_row->addWidget(details_, 1, Qt::AlignTop);
  rows->addLayout(configs_row);
  rows->addWidget(separator(central));

  // Everything printed while the window is open.
  output_ = new OutputPane(central);
  rows->addWidget(output_, 1);

  // The run under way, then how the last run went.
  status_ = new QLabel(central);
  status_->setObjectName(QStringLiteral("status"));
  status_->setTextFormat(Qt::PlainText);
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);  // a long text is cut, not widening the window
  status_->setMinimumHeight(status_->fontMetrics().height());
  rows->addWidget(status_);

  auto* buttons_row = new QHBoxLayout();
  // Each caption with its mnemonic (Alt+R, Alt+S, Alt+X); the name without.
  auto add_button = [&](const char* caption) {
    auto* button = new QPushButton(QString::fromLatin1(caption), central);
    button->setObjectName(QString::fromLatin1(caption).remove(QLatin1Char('&')));
    button->setMinimumWidth(kButtonWidthChars * char_width(button));
    button->setAutoDefault(true);  // Enter presses the focused button
    buttons_row->addWidget(button);
    return button;
  };
  run_button_ = add_button("&Run");
  stop_button_ = add_button("&Stop");
  QPushButton* exit_button = add_button("E&xit");
  run_button_->setDefault(true);  // drawn as the default; Enter elsewhere presses it (keyPressEvent)
  buttons_row->addStretch(1);
  rows->addLayout(buttons_row);
  stop_button_->setEnabled(false);
  connect(run_button_, &QPushButton::clicked, this, [this] { run_selected(); });
  connect(stop_button_, &QPushButton::clicked, this, [this] { stop_run(); });
  connect(exit_button, &QPushButton::clicked, this, [this] { close(); });
  return central;
}

QSize OperatorWindow::preferred_size() const {
  // The layout's own preference has the pane at its least height (so that
  // the config list comes first); the window would rather show all of it.
  QSize size = sizeHint();
  size.rheight() += output_->preferred_size().height() - output_->sizeHint().height();
  return size;
}

void OperatorWindow::showEvent(QShowEvent* event) {
  // Here the native window exists but is not yet on the screen: it is sized
  // and placed whole within the screen's free area, unless someone chose a
  // size. A position chosen before is kept as far as the frame fits there.
  const QScreen* shown_on = screen();
  if (!opened_ && !testAttribute(Qt::WA_Resized) && shown_on) {
    QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (frame.isNull()) frame = kAssumedFrame;  // not known before the window is shown
    std::optional<QPoint> placed;
    if (testAttribute(Qt::WA_Moved)) placed = frameGeometry().topLeft();
    setGeometry(opening_geometry(shown_on->availableGeometry(), frame, preferred_size(), minimumSizeHint(), placed));
  }
  opened_ = true;
  QMainWindow::showEvent(event);
  // The focus is shown from the start, as after a key press: the style draws
  // a focus frame only then.
  setAttribute(Qt::WA_KeyboardFocusChange);
}

void OperatorWindow::config_selection_changed() {
  const QList<QListWidgetItem*> selected = config_list_->selectedItems();
  if (selected.isEmpty()) {
    show_details(nullptr);  // back to "(none = default)"
    return;
  }
  const std::string& name = config_names_[static_cast<std::size_t>(config_list_->row(selected.first()))];
  ctx_.print("Config changed to: " + name);
  try {
    const run::Node& configs = named_configs(plan_->settings);
    plan_->set_export_type(named_config_value(configs, name, "EXPORT_TYPE"));
    show_details(&name);
  } catch (const Failure& failure) {
    // A config lacking a key is reported; the window stays open for another pick.
    details_->clear();
    control::report_processing_stopped(ctx_, failure);
  }
}

// The details of the named config the next run will use: the one picked, or
// the default one, named as such. Throws quarrow::Failure for a picked
// config lacking a key; the default one then shows its name alone.
void OperatorWindow::show_details(const std::string* picked) {
  const run::Node& configs = named_configs(plan_->settings);
  if (picked) {
    details_->setText(qt_text(get_export_details(configs, plan_->export_type_text, *picked)));
    return;
  }
  const std::string& name = plan_->settings.defaultconfig;
  std::string text = "(default) " + name;
  try {
    text += ": " + get_export_details(configs, named_config_value(configs, name, "EXPORT_TYPE"), name);
  } catch (const Failure&) {
    // Its activation will say what is missing when it runs.
  }
  details_->setText(qt_text(text));
}

void OperatorWindow::run_selected() {
  if (running_) return;
  const run::RunType* runtype = nullptr;
  for (std::size_t i = 0; i < kRunTypeButtons.size(); ++i)
    if (buttons_[i]->isChecked()) runtype = kRunTypeButtons[i].runtype;
  if (!runtype) {  // "Purchase Credits/pc": no run type, nothing reported
    status_->setText(qt_text(kNoDownloadText));
    return;
  }

  RunChoice choice{runtype, plan_->settings.defaultconfig, false};
  const QList<QListWidgetItem*> selected = config_list_->selectedItems();
  if (!selected.isEmpty()) {
    choice.config = config_names_[static_cast<std::size_t>(config_list_->row(selected.first()))];
    choice.picked = true;
  }

  choice_ = choice;
  note_.reset();
  tally_ = RunTally();
  waiting_for_.clear();
  output_->scroll_to_end();  // the new run's lines in view, wherever the pane was scrolled to
  status_->setToolTip({});
  stopping_ = false;
  waiting_ = false;
  ctx_.control.stop_requested = false;  // here, so a Stop pressed at once is not lost
  clock_.start();
  set_running(true);
  show_status();
  worker_ = std::thread([this, choice, plan = *plan_]() mutable {
    run::ProgressObserver observer = [this](const run::TableProgress& progress) {
      if (mailbox_.post(progress)) QMetaObject::invokeMethod(this, [this] { take_progress(); }, Qt::QueuedConnection);
    };
    auto folder_wait = [this](bool waiting) {
      QMetaObject::invokeMethod(this, [this, waiting] { waiting_ = waiting; show_status(); }, Qt::QueuedConnection);
    };
    run::WaitObserver waits = [this](std::string_view waiting_for) {
      QMetaObject::invokeMethod(
          this, [this, text = std::string(waiting_for)] { waiting_for_ = text; show_status(); }, Qt::QueuedConnection);
    };
    const RunOutcome outcome =
        carry_out_run(plan, ctx_, steps_, choice, std::move(observer), folder_wait, std::move(waits));
    // After every line of the run, so the window sees them all first.
    QMetaObject::invokeMethod(
        this, [this, outcome, plan = std::move(plan)] { finish_run(outcome, plan); }, Qt::QueuedConnection);
  });
}

void OperatorWindow::stop_run() {
  if (!running_ || stopping_) return;
  ctx_.control.stop_requested = true;
  stopping_ = true;
  // Where Enter does nothing, rather than on the next button, Exit.
  if (focusWidget() == stop_button_) output_->setFocus(Qt::OtherFocusReason);
  stop_button_->setEnabled(false);
  show_status();
}

// The focus goes to Stop for the run and back to Run after it, each enabled
// before the other is disabled, so that it never passes on to Exit, where
// Enter would close the window.
void OperatorWindow::set_running(bool running) {
  running_ = running;
  QPushButton* focused = running ? stop_button_ : run_button_;
  focused->setEnabled(true);
  focused->setFocus(Qt::OtherFocusReason);
  for (QRadioButton* button : buttons_) button->setEnabled(!running);
  config_list_->setEnabled(!running);
  run_button_->setEnabled(!running);
  run_action_->setEnabled(!running);
  stop_button_->setEnabled(running && !stopping_);
  if (running)
    ticker_.start();
  else
    ticker_.stop();
}

void OperatorWindow::take_progress() {
  note_ = mailbox_.take();
  show_status();
}

void OperatorWindow::show_status() {
  if (!running_) return;
  const double seconds = static_cast<double>(clock_.elapsed()) / 1000.0;
  RunPhase phase = RunPhase::running;
  if (waiting_) phase = RunPhase::waiting;
  if (stopping_) phase = close_after_run_ ? RunPhase::closing : RunPhase::stopping;
  status_->setText(qt_text(progress_text(choice_.runtype->word, choice_.config, note_, seconds, phase, waiting_for_)));
}

void OperatorWindow::finish_run(RunOutcome outcome, run::RunPlan plan) {
  worker_.join();  // it has nothing left to do but end
  plan_.emplace(std::move(plan));
  const double seconds = static_cast<double>(clock_.elapsed()) / 1000.0;
  set_running(false);
  stopping_ = false;
  waiting_ = false;
  waiting_for_.clear();
  mailbox_.end_run(outcome.stopped);
  // The question "Stop it and close?" has no run left to stop: it goes, and the window stays.
  if (question_) question_->done(QMessageBox::No);
  const std::string verdict = verdict_text(tally_, outcome.exports, outcome.stopped);
  output_->append_verdict(qt_text(verdict), verdict_kind(tally_, outcome.exports, outcome.stopped));
  status_->setText(qt_text(
      last_run_text(verdict, choice_.runtype->word, choice_.config, outcome.exports, tally_.files(), seconds)));
  status_->setToolTip(qt_text(verdict));
  emit run_finished();
  if (close_after_run_) close();
}

void OperatorWindow::keyPressEvent(QKeyEvent* event) {
  // Keys that the focused widget left alone come here. The pane passes Enter
  // on too, but Enter there only reads.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (enter && modifiers == Qt::NoModifier && focusWidget() != output_ &&
      !qobject_cast<QPushButton*>(focusWidget())) {
    run_selected();
    event->accept();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void OperatorWindow::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  fit_config_rows();
}

void OperatorWindow::fit_config_rows() {
  // The list and the pane share one height; the list takes the most rows
  // that leave the pane as many lines.
  const int shared = config_list_->height() + output_->height();
  int rows = config_list_->preferred_rows();
  while (rows > config_list_->least_rows() &&
         config_list_->height_of_rows(rows) + output_->height_of_lines(rows) > shared)
    --rows;
  const int height = config_list_->height_of_rows(rows);
  if (config_list_->maximumHeight() != height) config_list_->setMaximumHeight(height);
}

void OperatorWindow::show_about() {
  QMessageBox box(this);
  box.setObjectName(QStringLiteral("AboutBox"));
  box.setWindowTitle(QString::fromLatin1(kAboutTitle));
  box.setTextFormat(Qt::PlainText);
  box.setText(qt_text(about_text(version_, QUARROW_COPYRIGHT_YEAR)));
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
}

void OperatorWindow::console_line(std::string_view line, std::optional<run::LogLevel> level) {
  const QString text = qt_text(line);
  if (QThread::currentThread() == thread())
    append_output(text, level);
  else
    QMetaObject::invokeMethod(this, [this, text, level] { append_output(text, level); }, Qt::QueuedConnection);
}

void OperatorWindow::append_output(const QString& line, std::optional<run::LogLevel> level) {
  if (running_) tally_.hear(line.toStdString(), level);
  output_->append_line(line, level);
}

bool OperatorWindow::confirm_stop_and_close() {
  QMessageBox box(QMessageBox::Question, windowTitle(), QString::fromLatin1(kCloseDuringRunQuestion),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setDefaultButton(QMessageBox::No);
  question_ = &box;
  const int answer = box.exec();  // finish_run closes it when the run ends first
  question_ = nullptr;
  return answer == QMessageBox::Yes;
}

void OperatorWindow::closeEvent(QCloseEvent* event) {
  if (running_) {
    if (!close_after_run_) {
      // The run may end while the question is asked; a "No" keeps the window all the same.
      if (!confirm_stop_and_close()) {
        event->ignore();
        return;
      }
      close_after_run_ = true;
      stop_run();
    }
    if (running_) {
      event->ignore();  // finish_run closes the window
      return;
    }
  }
  release_console();
  event->accept();
  emit closed();
}

void OperatorWindow::release_console() {
  if (!console_taken_) return;
  ctx_.messages.set_console_sink({});
  console_taken_ = false;
}

}  // namespace quarrow::window
