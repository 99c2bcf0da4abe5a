#include "window/operator_window_widget.h"

#include <QAction>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDate>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "base/failure.h"
#include "connect/activation.h"
#include "control/program.h"
#include "window/export_details.h"

namespace quarrow::window {
namespace {

constexpr int kTextPointSize = 11;
constexpr int kRadioWidthChars = 15;
constexpr int kListWidthChars = 15;
constexpr int kListMaxRows = 3;
constexpr int kOutputWidthChars = 150;
constexpr int kOutputHeightLines = 30;
constexpr int kButtonWidthChars = 16;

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

RunSteps RunSteps::standard() { return RunSteps{connect::load_config, control::run_sage}; }

std::string about_text(std::string_view version, int year) {
  std::string text = "\n           Quarrow. Version : ";
  text += version;
  text += "              \nCopyright (c) ";
  text += std::to_string(year);
  text += " Quarrow developers\n";
  return text;
}

OperatorWindow::OperatorWindow(run::RunContext& ctx, RunSteps steps, QWidget* parent)
    : QMainWindow(parent), ctx_(ctx), steps_(std::move(steps)) {
  setWindowTitle(QStringLiteral("Quarrow User Interface"));
  build_menus();
  setCentralWidget(build_central());
  ctx_.messages.set_console_sink([this](std::string_view line) { append_output(line); });
  console_taken_ = true;
}

OperatorWindow::~OperatorWindow() { release_console(); }

void OperatorWindow::build_menus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
  QAction* run = file->addAction(QStringLiteral("Run currently selected option"));
  QAction* exit = file->addAction(QStringLiteral("Exit"));
  QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
  QAction* about = help->addAction(QStringLiteral("About..."));
  connect(run, &QAction::triggered, this, [this] { run_selected(); });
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
    button->setMinimumWidth(indicator + kRadioWidthChars * char_width(button));
    button->setChecked(entry.key == kInitialKey);
    group->addButton(button);
    grid->addWidget(button, static_cast<int>(i / kButtonsPerRow), static_cast<int>(i % kButtonsPerRow));
    buttons_[i] = button;
  }
  rows->addLayout(grid);
  rows->addWidget(separator(central));

  // The named configs and the details of the one picked.
  auto* configs_row = new QHBoxLayout();
  auto* config_caption = new QLabel(QStringLiteral("Config to run: \n(none = default)"), central);
  config_caption->setFont(text_font(config_caption));
  config_caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  configs_row->addWidget(config_caption, 0, Qt::AlignTop);

  config_list_ = new QListWidget(central);
  config_list_->setObjectName(QStringLiteral("ConfigList"));
  config_list_->setSelectionMode(QAbstractItemView::SingleSelection);
  config_list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  config_list_->setUniformItemSizes(true);
  for (const auto& [name, config] : named_configs(ctx_.settings).entries()) {
    config_names_.push_back(name);
    config_list_->addItem(qt_text(name));
  }
  const int count = static_cast<int>(config_names_.size());
  const int visible_rows = std::clamp(count, 1, kListMaxRows);
  const int row_height = count > 0 ? config_list_->sizeHintForRow(0) : config_list_->fontMetrics().height();
  const int frame = 2 * config_list_->frameWidth();
  const int scrollbar =
      count > kListMaxRows ? config_list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, config_list_) : 0;
  config_list_->setFixedSize(kListWidthChars * char_width(config_list_) + frame + scrollbar, visible_rows * row_height + frame);
  connect(config_list_, &QListWidget::itemSelectionChanged, this, [this] { config_selection_changed(); });
  configs_row->addWidget(config_list_, 0, Qt::AlignTop);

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
  output_ = new QPlainTextEdit(central);
  output_->setObjectName(QStringLiteral("-OUTPUT-"));
  output_->setReadOnly(true);
  output_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  const int margins = 2 * output_->frameWidth() + 2 * static_cast<int>(output_->document()->documentMargin());
  const int output_scrollbar = output_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, output_);
  output_->setMinimumSize(kOutputWidthChars * char_width(output_) + margins + output_scrollbar,
                          kOutputHeightLines * output_->fontMetrics().lineSpacing() + margins);
  rows->addWidget(output_, 1);

  auto* buttons_row = new QHBoxLayout();
  for (const char* caption : {"Run", "Exit"}) {
    auto* button = new QPushButton(QString::fromLatin1(caption), central);
    button->setObjectName(QString::fromLatin1(caption));
    button->setMinimumWidth(kButtonWidthChars * char_width(button));
    buttons_row->addWidget(button);
  }
  buttons_row->addStretch(1);
  rows->addLayout(buttons_row);
  connect(central->findChild<QPushButton*>(QStringLiteral("Run")), &QPushButton::clicked, this, [this] { run_selected(); });
  connect(central->findChild<QPushButton*>(QStringLiteral("Exit")), &QPushButton::clicked, this, [this] { close(); });
  return central;
}

void OperatorWindow::config_selection_changed() {
  const QList<QListWidgetItem*> selected = config_list_->selectedItems();
  if (selected.isEmpty()) return;  // the selection was cleared: nothing picked, nothing to show
  const std::string& name = config_names_[static_cast<std::size_t>(config_list_->row(selected.first()))];
  ctx_.print("Config changed to: " + name);
  try {
    const run::Node& configs = named_configs(ctx_.settings);
    ctx_.set_export_type(named_config_value(configs, name, "EXPORT_TYPE"));
    details_->setText(qt_text(get_export_details(configs, ctx_.exporttype, name)));
  } catch (const Failure& failure) {
    // A config lacking a key is reported; the window stays open for another pick.
    details_->clear();
    control::report_processing_stopped(ctx_, failure);
  }
}

void OperatorWindow::run_selected() {
  const run::RunType* runtype = nullptr;
  for (std::size_t i = 0; i < kRunTypeButtons.size(); ++i)
    if (buttons_[i]->isChecked()) runtype = kRunTypeButtons[i].runtype;
  if (!runtype) return;  // "Purchase Credits/pc": no run type

  // Activation and run report their own failures; anything else that escapes
  // is reported here rather than leaving the event handler.
  try {
    ctx_.print("You selected type: " + std::string(runtype->word));
    std::string config = ctx_.settings.defaultconfig;
    const QList<QListWidgetItem*> selected = config_list_->selectedItems();
    if (!selected.isEmpty()) {
      config = config_names_[static_cast<std::size_t>(config_list_->row(selected.first()))];
      ctx_.print("You selected config: " + config);
    }
    steps_.activate(ctx_, config);
    ctx_.runtype = runtype;
    steps_.run(ctx_);
  } catch (const std::exception& failure) {
    control::report_processing_stopped(ctx_, failure);
  }
}

void OperatorWindow::show_about() {
  QMessageBox box(this);
  box.setObjectName(QStringLiteral("AboutBox"));
  box.setWindowTitle(QString::fromLatin1(kAboutTitle));
  box.setTextFormat(Qt::PlainText);
  box.setText(qt_text(about_text(ctx_.version, QDate::currentDate().year())));
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
}

void OperatorWindow::append_output(std::string_view line) {
  output_->appendPlainText(qt_text(line));
  // Runs happen on this thread: repaint now, but leave clicks and keys queued
  // until the run is over.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void OperatorWindow::closeEvent(QCloseEvent* event) {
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
