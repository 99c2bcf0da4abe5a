/*
 * Drives the operator's window by clicks, keys, menu actions and resizes, and checks what it shows
 * and which run steps it calls. Configs and the starting plan are set before open(); the steps a
 * run takes are recorded in calls_, while the pane, the details label and the status line show the
 * operator's side of the same run. A test that starts a run waits for its end before it reads any
 * of these. Tests that open several windows drop each one before opening the next.
 */
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <algorithm>
#include <regex>
#include <cstdlib>
#include <array>

#include "control/log_files.h"
#include "control/working_folder.h"
#include "window/window_fixture.h"

namespace quarrow::window::testing_support {
namespace {

// key is what the tests look a button up by and click; runtype is the text that the pane and the
// recorded run step show for it.
struct ButtonRow {
  const char* label;
  const char* key;
  const char* runtype;  // empty: no run type
};

// The run-type buttons as the operator sees them, in layout order.
constexpr std::array<ButtonRow, 24> kExpectedButtons{{
    {"All/a", "a", "all"}, {"Products/p", "p", "products"}, {"Customers/c", "c", "customers"},
    {"Suppliers/s", "s", "suppliers"}, {"Invoices/i", "i", "invoices"}, {"Sales Orders/sop", "sop", "salesorders"},
    {"Purchase Orders/pop", "pop", "purchaseorders"}, {"Purchase Credits/pc", "pc", ""},
    {"Price Lists/pl", "pl", "pricelists"}, {"Prices /pr", "pr", "prices"}, {"Recurring/r", "r", "recurring"},
    {"Nominal/n", "n", "nominal"}, {"Tax Codes/t", "t", "taxcodes"}, {"Projects/pj", "pj", "projects"},
    {"Stock Trans/st", "st", "stocktrans"}, {"Stock Allocations/sa", "sa", "stockallocations"},
    {"Audit Trail/at", "at", "audittrail"}, {"GDN", "gdn", "gdn"}, {"GRN", "grn", "grn"},
    {"Company/co", "co", "company"}, {"Contact History/con", "con", "contacthistory"},
    {"Departments/dep", "dep", "departments"}, {"Fixed Assets/fa", "fa", "fixedassets"}, {"Funds/fu", "fu", "funds"},
}};

// Maps to the window's coordinates, because a widget's own y() counts from its parent and could
// not be compared across different containers.
int top_of(const QWidget* widget, const QWidget* window) { return widget->mapTo(window, QPoint(0, 0)).y(); }
// The width of one "0" in the widget's own font, so sizes are checked in characters and not in
// pixels, whatever font is in use.
int zero_width(const QWidget* widget) { return widget->fontMetrics().horizontalAdvance(QLatin1Char('0')); }

std::vector<std::string> action_texts(const QMenu* menu) {
  std::vector<std::string> texts;
  for (const QAction* action : menu->actions()) texts.push_back(action->text().toStdString());
  return texts;
}

class OperatorWindowTest : public WindowTest {
 protected:
  void SetUp() override {
    // LIVE comes first and is therefore the default config. SERVER has the server keys for its
    // details to show; FILES has a PREFIX that is present but empty, which is not the same as a
    // lacking one.
    use_configs({{"LIVE", sqlite_config("X_")},
                 {"SERVER", config({{"DSN", "SageLive"}, {"UID", "manager"}, {"EXPORT_TYPE", "MSSQL"},
                                    {"SERVERNAME", "db1:1433"}, {"DATABASE", "sage"}, {"USERNAME", "quarrow"},
                                    {"PASSWORD", "hidden"}, {"PREFIX", "S_"}})},
                 {"FILES", config({{"DSN", "SageTest"}, {"UID", "reader"}, {"EXPORT_TYPE", "csv"}, {"PREFIX", ""}})}});
  }
};

TEST_F(OperatorWindowTest, ShowsItsWidgetsTopToBottom) {
  OperatorWindow& window = open();
  EXPECT_EQ(window.windowTitle().toStdString(), "Quarrow User Interface");

  const QList<QAction*> menus = window.menuBar()->actions();
  ASSERT_EQ(menus.size(), 2);
  EXPECT_EQ(menus[0]->text().toStdString(), "&File");
  EXPECT_EQ(action_texts(menus[0]->menu()), (Lines{"&Run currently selected option", "E&xit"}));  // with mnemonics
  EXPECT_EQ(menus[1]->text().toStdString(), "&Help");
  EXPECT_EQ(action_texts(menus[1]->menu()), (Lines{"&About..."}));

  const QList<QLabel*> labels = window.findChildren<QLabel*>();
  // ADD_FAILURE records the miss but does not end the test, so null can come back; the ASSERT
  // after the two lookups must stand before their use.
  auto label = [&](const char* text) -> QLabel* {
    for (QLabel* l : labels)
      if (l->text() == QString::fromLatin1(text)) return l;
    ADD_FAILURE() << "no label " << text;
    return nullptr;
  };
  QLabel* prompt = label("Select from the choices below and click \"Run\"");
  QLabel* caption = label("Config to run: \n(none = default)");
  ASSERT_TRUE(prompt && caption);
  EXPECT_EQ(prompt->font().pointSize(), 11);
  EXPECT_EQ(caption->font().pointSize(), 11);

  // Four rows of six, in layout order, "All/a" selected.
  std::vector<QRadioButton*> buttons;
  for (const ButtonRow& row : kExpectedButtons) {
    auto* button = child<QRadioButton>(row.key);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text().toStdString(), row.label);
    EXPECT_EQ(button->isChecked(), std::string_view(row.key) == "a") << row.key;
    EXPECT_GE(button->width(), 15 * zero_width(button)) << row.key;
    buttons.push_back(button);
  }
  EXPECT_EQ(window.findChildren<QRadioButton*>().size(), 24);
  for (std::size_t i = 1; i < buttons.size(); ++i) {
    // Every sixth button opens a row: button 6, "pop", must lie below button 5 and straight under
    // button 0. The others must share the height of the one before and lie to its right.
    if (i % 6 == 0) {
      EXPECT_GT(top_of(buttons[i], &window), top_of(buttons[i - 1], &window)) << i;
      EXPECT_EQ(buttons[i]->x(), buttons[i - 6]->x()) << i;
    } else {
      EXPECT_EQ(top_of(buttons[i], &window), top_of(buttons[i - 1], &window)) << i;
      EXPECT_GT(buttons[i]->x(), buttons[i - 1]->x()) << i;
    }
  }

  QListWidget* list = config_list();
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->item(0)->text().toStdString(), "LIVE");
  EXPECT_EQ(list->item(1)->text().toStdString(), "SERVER");
  EXPECT_EQ(list->item(2)->text().toStdString(), "FILES");
  EXPECT_TRUE(list->selectedItems().isEmpty());
  EXPECT_GE(list->viewport()->width(), 15 * zero_width(list));

  // The details name the config the next run will use: the default one.
  auto* details = child<QLabel>("c_exportdetails");
  // Starts with "(default)" and the config's name because nothing is picked; a picked config shows
  // its fields without them.
  EXPECT_EQ(details->text().toStdString(), "(default) LIVE: Export Type: sqlite  DSN: SageLive  UID: manager  Prefix: X_");
  EXPECT_EQ(details->font().pointSize(), 11);

  auto* output = child<QPlainTextEdit>("-OUTPUT-");
  EXPECT_TRUE(output->isReadOnly());
  EXPECT_TRUE(output->toPlainText().isEmpty());
  // The viewport is measured, not the widget, so that frame and scroll bars do not count as room
  // for text.
  EXPECT_GE(output->viewport()->width(), 150 * zero_width(output));
  EXPECT_GE(output->viewport()->height(), 30 * output->fontMetrics().lineSpacing());

  auto* status_row = child<QLabel>("status");
  EXPECT_TRUE(status_row->text().isEmpty());
  auto* run = child<QPushButton>("Run");
  auto* stop = child<QPushButton>("Stop");
  auto* exit = child<QPushButton>("Exit");
  EXPECT_EQ(run->text().toStdString(), "&Run");
  EXPECT_EQ(stop->text().toStdString(), "&Stop");
  EXPECT_EQ(exit->text().toStdString(), "E&xit");
  EXPECT_TRUE(run->isDefault());
  EXPECT_GE(run->width(), 16 * zero_width(run));
  EXPECT_GE(exit->width(), 16 * zero_width(exit));
  EXPECT_LT(run->x(), stop->x());
  EXPECT_LT(stop->x(), exit->x());
  EXPECT_TRUE(run->isEnabled());
  EXPECT_FALSE(stop->isEnabled());  // until a run starts

  // Top to bottom: prompt, buttons, configs row, output, Run and Exit.
  EXPECT_LT(top_of(prompt, &window), top_of(buttons.front(), &window));
  EXPECT_LT(top_of(buttons.back(), &window), top_of(list, &window));
  EXPECT_EQ(top_of(list, &window), top_of(details, &window));
  EXPECT_LT(top_of(list, &window), top_of(output, &window));
  EXPECT_LT(top_of(output, &window), top_of(status_row, &window));
  EXPECT_LT(top_of(status_row, &window), top_of(run, &window));
  EXPECT_LT(caption->x(), list->x());
  EXPECT_LT(list->x(), details->x());
}

// The config list grows with the window up to all its rows, or eight: on a
// laptop screen and on a large one it shows them, at the window's minimum
// size three (or all, when fewer). The picked row stays in view.
TEST_F(WindowTest, ListGrowsWithTheWindowAndKeepsThePickInView) {
  // The counts lie around the two limits: 1 and 2 below three, 3 on it, 6 between, and 9 above
  // eight, where one row must stay hidden and the scroll bar show.
  for (const int count : {1, 2, 3, 6, 9}) {
    SCOPED_TRACE(std::to_string(count) + " configs");
    std::vector<std::pair<std::string, run::Node>> configs;
    for (int i = 0; i < count; ++i) configs.emplace_back("C" + std::to_string(i), sqlite_config(""));
    use_configs(std::move(configs));
    // Layout changes can wait in the event queue after a resize, so events are handled before
    // measuring. The division counts whole rows: 100 pixels with rows of 18 are 5.
    auto rows_shown = [this] {
      QCoreApplication::processEvents();
      QListWidget* list = config_list();
      return list->viewport()->height() / list->sizeHintForRow(0);
    };

    auto pane_lines = [this] {
      QCoreApplication::processEvents();
      const QPlainTextEdit* pane = child<QPlainTextEdit>("-OUTPUT-");
      // The document keeps a margin at top and bottom inside the viewport, so both are taken off
      // before counting lines.
      return (pane->viewport()->height() - 2 * static_cast<int>(pane->document()->documentMargin())) /
             pane->fontMetrics().lineSpacing();
    };
    for (const char* screen : {"laptop", "double", "wide"}) {
      open_on_screen(screen);
      // The pane keeps as many lines as the list shows rows; at 200% the list gives way.
      EXPECT_GE(pane_lines(), rows_shown()) << screen;
      if (std::string_view(screen) == "double") {
        // Here the list may shrink below eight rows but not below three, and the scroll bar must
        // show exactly when rows are hidden. The exact counts after the continue hold for the
        // other two screens.
        EXPECT_GE(rows_shown(), std::min(count, 3)) << screen;
        EXPECT_EQ(config_list()->verticalScrollBar()->isVisible(), rows_shown() < count) << screen;
        continue;
      }
      EXPECT_EQ(rows_shown(), std::min(count, 8)) << screen;
      EXPECT_EQ(config_list()->verticalScrollBar()->isVisible(), count > 8) << screen;
    }
    window_->resize(window_->screen()->availableGeometry().size() - QSize(16, 48));
    EXPECT_EQ(rows_shown(), std::min(count, 8));
    window_->resize(912, 450);  // low: the list gives way to the pane
    EXPECT_GE(pane_lines(), rows_shown());
    EXPECT_GE(rows_shown(), std::min(count, 3));
    window_->resize(window_->screen()->availableGeometry().size() - QSize(16, 48));
    EXPECT_EQ(rows_shown(), std::min(count, 8));  // and grows again

    // The last config is picked while the window is large. Shrinking to the minimum may leave
    // three rows of nine in view, so the last row stays visible only if the list scrolls to it.
    click_config(count - 1);
    window_->resize(window_->minimumSize());
    EXPECT_GE(rows_shown(), std::min(count, 3));
    EXPECT_EQ(config_list()->verticalScrollBar()->isVisible(), rows_shown() < count);
    QListWidget* list = config_list();
    EXPECT_TRUE(list->viewport()->rect().contains(list->visualItemRect(list->item(count - 1))));
    window_.reset();
  }
}

TEST_F(OperatorWindowTest, RunUntouchedRunsAllWithTheDefaultConfig) {
  open();
  run_and_wait();
  // No "You selected config" line appears, as nothing was picked; LIVE is activated as the first
  // config.
  EXPECT_EQ(pane(), (Lines{"You selected type: all", "activated LIVE", "ran all", "Completed: 3 exports"}));
  EXPECT_EQ(calls_, (Lines{"activate LIVE", "run all"}));
  EXPECT_EQ(window_->plan().runtype, run::run_type_named("all"));
}

TEST_F(OperatorWindowTest, EachButtonRunsItsRunType) {
  open();
  for (const ButtonRow& row : kExpectedButtons) {
    // calls_ is emptied for each button, but the pane keeps growing, so only its last four lines
    // belong to this run: type, activation, run and completion.
    calls_.clear();
    click(row.key);
    run_and_wait();
    // Purchase Credits has no run type: neither step may be called, and there are no new pane
    // lines to read.
    if (*row.runtype == '\0') {
      EXPECT_TRUE(calls_.empty()) << row.key;
      continue;
    }
    const Lines lines = pane();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[lines.size() - 4], std::string("You selected type: ") + row.runtype);
    EXPECT_EQ(calls_, (Lines{"activate LIVE", std::string("run ") + row.runtype})) << row.key;
  }
}

TEST_F(OperatorWindowTest, PurchaseCreditsDoesNothing) {
  // With a run type already in the plan, the last check can show that Run on "pc" leaves the plan
  // alone as well as starting nothing.
  plan_.runtype = run::run_type_named("funds");  // an earlier run's
  open();
  click("pc");
  click("Run");
  menu_action("File", "Run currently selected option")->trigger();
  EXPECT_FALSE(window_->run_in_progress());
  EXPECT_TRUE(pane().empty());
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(window_->plan().runtype, run::run_type_named("funds"));
}

TEST_F(OperatorWindowTest, ABusyWorkingFolderRunsNothing) {
  open();
  // Opened before the roll below, so the messages are tied to the file that is about to be rolled
  // over when the run is refused.
  messages_.open_log(lock_folder_ / "Quarrow.log", run::LogLevel::info);
  // A scheduled run's start: it holds the folder and rolls the log over.
  const base::FolderLock other = control::lock_working_folder(plan_.currentpath);
  // The lock in other is held until the end of the test, so the run below finds the folder taken.
  control::prepare_log(lock_folder_.path());
  run_and_wait();
  EXPECT_TRUE(calls_.empty());
  // The refusal is in the log the folder has now, not in the one rolled over.
  EXPECT_NE(lock_folder_.read("Quarrow.log").find("| ERROR    | " + std::string(control::kFolderBusyText)),
            std::string::npos);
  // Nothing was logged before the roll, so the older file stays empty; a logger that kept writing
  // to it would leave the refusal here.
  EXPECT_EQ(lock_folder_.read("Quarrow.log.1"), "");
  const auto lines = pane_marked();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], std::make_pair(std::string(control::kFolderBusyText), Mark::error));
  EXPECT_EQ(lines.back(), std::make_pair("Failed: " + std::string(control::kFolderBusyText), Mark::error));
}

TEST_F(OperatorWindowTest, SelectingAConfigShowsItsDetailsOnly) {
  struct Case {
    int row;
    const char* name;
    const char* exporttype;
    const char* details;
  };
  // SERVER shows server, database and user name but neither the password nor the prefix; its text
  // ends in two spaces, which the exact comparison needs. FILES shows its empty prefix as nothing
  // after the colon.
  const std::array<Case, 3> cases{{
      {0, "LIVE", "sqlite", "Export Type: sqlite  DSN: SageLive  UID: manager  Prefix: X_"},
      {1, "SERVER", "MSSQL",
       "Export Type: MSSQL  DSN: SageLive  UID: manager  Server: db1:1433  Database: sage  Username: quarrow  "},
      {2, "FILES", "csv", "Export Type: csv  DSN: SageTest  UID: reader  Prefix: "},
  }};
  open();
  auto* details = child<QLabel>("c_exportdetails");
  const QSize size = window_->size();
  for (const Case& c : cases) {
    click_config(c.row);
    EXPECT_EQ(pane().back(), std::string("Config changed to: ") + c.name);
    EXPECT_EQ(details->text().toStdString(), c.details);
    EXPECT_EQ(window_->plan().export_type_text, c.exporttype);
    // The whole text is shown, and the window keeps its size.
    QCoreApplication::processEvents();
    EXPECT_EQ(window_->width(), size.width()) << c.name;
    EXPECT_EQ(window_->height(), size.height()) << c.name;
    const QRect shown = details->contentsRect();
    // The height the text needs when wrapped to the label's own width. A label that is too low
    // would cut the text off without any error, and text() would still return all of it.
    const QRect needed = details->fontMetrics().boundingRect(shown, Qt::TextWordWrap, details->text());
    EXPECT_LE(needed.height(), shown.height()) << c.name;
    EXPECT_LE(details->mapTo(window_.get(), shown.bottomRight()).x(), window_->width()) << c.name;
  }
  EXPECT_EQ(pane().size(), 3u);
  EXPECT_TRUE(calls_.empty());  // nothing is activated until Run
}

// Ctrl+click takes the pick back: the details then show the default config
// again, which is the one the next run activates.
TEST_F(OperatorWindowTest, TakingThePickBackShowsTheDefaultAgain) {
  open();
  auto* details = child<QLabel>("c_exportdetails");
  const std::string default_details = details->text().toStdString();
  click_config(2);
  EXPECT_EQ(details->text().toStdString(), "Export Type: csv  DSN: SageTest  UID: reader  Prefix: ");
  // Ctrl+click on the picked row clears the selection. That adds no pane line, so the only one is
  // from the pick, and the next run goes back to LIVE.
  click_config(2, Qt::ControlModifier);
  EXPECT_TRUE(config_list()->selectedItems().isEmpty());
  EXPECT_EQ(details->text().toStdString(), default_details);
  EXPECT_EQ(pane(), (Lines{"Config changed to: FILES"}));
  run_and_wait();
  EXPECT_EQ(calls_, (Lines{"activate LIVE", "run all"}));
}

TEST_F(OperatorWindowTest, ErrorAndWarningLinesAreMarkedAndEachRunsStatusCountsItsOwn) {
  open();
  // The hook acts inside the run, after the activation and before "ran all", as the order of the
  // pane lines below shows.
  during_run_ = [](run::RunContext& ctx) {
    ctx.report(run::LogLevel::error, "Cannot insert new Sage Products: gone");
    ctx.report(run::LogLevel::warning, "a warning");
    ctx.report(run::LogLevel::info, "an info");
    ctx.report(run::LogLevel::error, "Processing stopped because of error x");
  };
  run_and_wait();
  // The closing line is marked as a warning although errors were counted, since the run did
  // complete. It counts two errors and one warning, leaves the info out, and quotes the first
  // error, not the last.
  EXPECT_EQ(pane_marked(), (MarkedLines{{"You selected type: all", Mark::plain},
                                        {"activated LIVE", Mark::plain},
                                        {"Cannot insert new Sage Products: gone", Mark::error},
                                        {"a warning", Mark::warning},
                                        {"an info", Mark::plain},
                                        {"Processing stopped because of error x", Mark::error},
                                        {"ran all", Mark::plain},
                                        {"Completed with 2 errors and 1 warning: first: Cannot insert new Sage Products: gone",
                                         Mark::warning}}));
  EXPECT_EQ(status(), "Completed with 2 errors and 1 warning: first: Cannot insert new Sage Products: gone  (all / LIVE, 3 exports, 0:00)");

  // Without the hook the second run reports nothing, and its status must not carry over the counts
  // of the first; its 3 exports are its own too, not 6.
  during_run_ = nullptr;
  click("c");
  click_config(1);
  run_and_wait();
  EXPECT_EQ(status(), "Completed: 3 exports  (customers / SERVER, 3 exports, 0:00)");
  EXPECT_EQ(pane_marked().back(), std::make_pair(std::string("Completed: 3 exports"), Mark::plain));  // green
}

TEST_F(OperatorWindowTest, KeyboardRunsTheSelection) {
  open();
  // The shortcut needs an active window, so the key is sent only after the window system has
  // activated it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  QTest::keyClick(window_.get(), Qt::Key_R, Qt::ControlModifier);  // File > Run currently selected option
  wait_for_run_end();
  EXPECT_EQ(calls_, (Lines{"activate LIVE", "run all"}));

  auto* run = child<QPushButton>("Run");
  run->setFocus();
  // Qt tells the main Return key from Enter on the keypad, and both must press the button. With
  // the shortcut that makes three runs of two calls each, 6.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    QTest::keyClick(run, key);
    wait_for_run_end();
  }
  EXPECT_EQ(calls_.size(), 6u);
}

// Run is the default button: Enter starts a run from the choices and the
// config list too, not from the pane (nor on Exit, which it presses). The
// focus starts on Run, and is drawn there.
TEST_F(OperatorWindowTest, EnterRunsFromAnywhereButThePane) {
  open();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  auto* run = child<QPushButton>("Run");
  EXPECT_EQ(QApplication::focusWidget(), run);
  EXPECT_TRUE(window_->testAttribute(Qt::WA_KeyboardFocusChange));  // the style draws the focus frame
  EXPECT_TRUE(run->isDefault());

  QWidget* config = config_list();
  for (QWidget* from : {static_cast<QWidget*>(child<QRadioButton>("c")), config}) {
    calls_.clear();
    from->setFocus(Qt::TabFocusReason);
    QTest::keyClick(from, Qt::Key_Return);
    wait_for_run_end();
    EXPECT_EQ(calls_.size(), 2u) << from->objectName().toStdString();
  }
  calls_.clear();
  auto* pane = child<QPlainTextEdit>("-OUTPUT-");
  pane->setFocus(Qt::TabFocusReason);
  QTest::keyClick(pane, Qt::Key_Return);
  // Nothing signals a run that does not start, so events are handled for a moment to let one show
  // itself before the checks.
  QTest::qWait(20);
  EXPECT_FALSE(window_->run_in_progress());
  EXPECT_TRUE(calls_.empty());
}

// The window opens whole on a laptop screen and on a full HD screen at 200%
// (960 x 540 in the window's units), placed by the program below a title
// bar's height (the room below counts): the pane gives way first, the other
// parts keep their sizes. On a large screen the pane has its 150 characters
// by 30 lines, and left to place itself (on the first screen, where Qt puts
// it) its frame is centred across the screen.
TEST_F(OperatorWindowTest, OpensWholeOnSmallScreens) {
  struct Case {
    const char* screen;
    bool full_pane;
    bool placed;
  };
  for (const Case& c : {Case{"wide", true, true}, Case{"laptop", false, true}, Case{"double", false, true},
                        Case{"wide", true, false}}) {
    SCOPED_TRACE(c.placed ? "placed" : "placing itself");
    open_on_screen(c.screen, c.placed);
    QScreen* screen = window_->screen();
    EXPECT_EQ(screen->name().toStdString(), c.screen);

    const QRect available = screen->availableGeometry();
    const QRect frame = window_->frameGeometry();
    EXPECT_TRUE(available.contains(frame)) << c.screen;
    if (c.placed) {
      EXPECT_EQ(frame.top(), available.top() + kTitleBar) << c.screen;
    } else {
      // The gaps at the left and right may differ by one pixel, as an odd remainder cannot be
      // halved: 921 spare pixels give 460 and 461.
      EXPECT_LE(std::abs(frame.left() - available.left() - (available.right() - frame.right())), 1) << c.screen;
    }

    std::vector<QWidget*> shown{config_list(), child<QLabel>("c_exportdetails"), child<QPlainTextEdit>("-OUTPUT-"),
                                child<QLabel>("status"), child<QPushButton>("Run"), child<QPushButton>("Stop"),
                                child<QPushButton>("Exit")};
    for (QRadioButton* b : window_->findChildren<QRadioButton*>()) {
      EXPECT_GE(b->width(), 15 * zero_width(b)) << c.screen;
      shown.push_back(b);
    }
    for (QWidget* w : shown) {
      const QRect on_window(w->mapTo(window_.get(), QPoint(0, 0)), w->size());
      EXPECT_TRUE(window_->rect().contains(on_window)) << c.screen << " " << w->objectName().toStdString();
      // Lying inside the window is not enough: a part squeezed to no height could be there and
      // still not be seen.
      EXPECT_GT(w->height(), 0) << c.screen << " " << w->objectName().toStdString();
    }
    auto* pane_widget = child<QPlainTextEdit>("-OUTPUT-");
    const int lines = pane_widget->viewport()->height() / pane_widget->fontMetrics().lineSpacing();
    const int chars = pane_widget->viewport()->width() / zero_width(pane_widget);
    EXPECT_GE(lines, 4) << c.screen;
    if (c.full_pane) {
      EXPECT_TRUE(lines >= 30 && chars >= 150) << c.screen << ": " << chars << " x " << lines;
    }
    window_.reset();
  }
}

TEST_F(OperatorWindowTest, RunWithASelectedConfigActivatesIt) {
  open();
  click("p");
  click_config(1);
  menu_action("File", "Run currently selected option")->trigger();
  wait_for_run_end();
  // The config line comes at the click, before the run. The run then names its type first and the
  // picked config second, and only after that activates it.
  EXPECT_EQ(pane(), (Lines{"Config changed to: SERVER", "You selected type: products", "You selected config: SERVER",
                           "activated SERVER", "ran products", "Completed: 3 exports"}));
  EXPECT_EQ(window_->plan().runtype, run::run_type_named("products"));
  // The choices stay as they were.
  EXPECT_TRUE(child<QRadioButton>("p")->isChecked());
  EXPECT_EQ(config_list()->selectedItems().size(), 1);
  EXPECT_FALSE(child<QLabel>("c_exportdetails")->text().isEmpty());
}

TEST_F(OperatorWindowTest, TwoRunsEachActivateAndTheCountAddsUp) {
  open();
  run_and_wait();
  click("c");
  click_config(2);
  run_and_wait();
  EXPECT_EQ(calls_, (Lines{"activate LIVE", "run all", "activate FILES", "run customers"}));
  // The context's count goes on over both runs, 3 + 3, while each closing line tells of its own 3.
  EXPECT_EQ(ctx_.outputcount, 6);
  EXPECT_EQ(window_->plan().runtype, run::run_type_named("customers"));
  EXPECT_EQ(pane(), (Lines{"You selected type: all", "activated LIVE", "ran all", "Completed: 3 exports",
                           "Config changed to: FILES", "You selected type: customers", "You selected config: FILES",
                           "activated FILES", "ran customers", "Completed: 3 exports"}));
}

// Each run starts from a copy of the window's own plan, which takes what
// that run's activation settled once it has ended: an activation that
// settles nothing (a config that fails early) runs with the earlier run's.
// The plan the window was opened with stays its caller's.
TEST_F(OperatorWindowTest, EachRunStartsFromThePlanTheLastRunLeft) {
  Lines prefixes;  // as each run saw its plan
  // The first step is the activation, the second the run. For FILES the activation leaves the
  // prefix alone, so what the run step records is what that run started with.
  RunSteps steps{[](run::RunPlan& plan, run::RunContext&, const std::string& name) {
                   if (name != "FILES") plan.prefix = name + "_";
                 },
                 [&prefixes](const run::RunPlan& plan, run::RunContext&) { prefixes.push_back(plan.prefix); }};
  plan_.prefix = "start_";
  open(steps);
  run_and_wait();  // LIVE, the default
  click_config(2);  // FILES
  run_and_wait();
  // The first run turns "start_" into "LIVE_". The second starts from that and settles nothing, so
  // it sees "LIVE_" again; starting from the caller's plan it would have seen "start_".
  EXPECT_EQ(prefixes, (Lines{"LIVE_", "LIVE_"}));
  EXPECT_EQ(window_->plan().prefix, "LIVE_");
  EXPECT_EQ(plan_.prefix, "start_");
}

TEST_F(WindowTest, ConfigLackingAKeyIsReportedAndTheWindowStays) {
  struct Case {
    const char* name;
    Entries entries;
    const char* error;
  };
  // Each config fails on the key named in its last field. Some lack more than one, as NODSN has no
  // server keys and NOUSER no PREFIX, so the expected name also fixes which lack is reported.
  const std::vector<Case> cases{
      {"NOPREFIX", {{"DSN", "d"}, {"UID", "u"}, {"EXPORT_TYPE", "csv"}}, "'PREFIX'"},
      {"NOTYPE", {{"DSN", "d"}, {"UID", "u"}, {"PREFIX", "p"}}, "'EXPORT_TYPE'"},
      {"NODSN", {{"UID", "u"}, {"EXPORT_TYPE", "mysql"}, {"PREFIX", "p"}}, "'DSN'"},
      {"NOUSER", {{"DSN", "d"}, {"UID", "u"}, {"EXPORT_TYPE", "MySQL"}, {"SERVERNAME", "s"}, {"DATABASE", "b"}},
       "'USERNAME'"},
      {"NOPGUSER", {{"DSN", "d"}, {"UID", "u"}, {"EXPORT_TYPE", "PostgreSQL"}, {"SERVERNAME", "s"}, {"DATABASE", "b"}},
       "'USERNAME'"},
  };
  for (const Case& c : cases) {
    use_configs({{"GOOD", sqlite_config("G_")}, {c.name, config(c.entries)}});
    open();
    // The good config first fills the details, so that their being empty after the second click
    // shows they were cleared.
    click_config(0);
    auto* details = child<QLabel>("c_exportdetails");
    EXPECT_FALSE(details->text().isEmpty());
    click_config(1);
    const Lines lines = pane();
    EXPECT_EQ(lines[lines.size() - 2], std::string("Config changed to: ") + c.name);
    EXPECT_EQ(lines.back(), std::string("Processing stopped because of error ") + c.error);
    EXPECT_TRUE(details->text().isEmpty()) << c.name;
    EXPECT_TRUE(window_->isVisible());
    window_.reset();
  }
}

TEST_F(OperatorWindowTest, ExitClosesTheWindowAndGivesTheConsoleBack) {
  const std::array<const char*, 3> ways{"Exit button", "File menu", "window close"};
  for (const char* way : ways) {
    open();
    // Made before the window is closed, or the signal would be missed; a count of 1 also rules out
    // a second signal from the same way out.
    QSignalSpy closed(window_.get(), &OperatorWindow::closed);
    if (way == ways[0]) click("Exit");
    if (way == ways[1]) menu_action("File", "Exit")->trigger();
    if (way == ways[2]) window_->close();
    EXPECT_EQ(closed.count(), 1) << way;
    EXPECT_FALSE(window_->isVisible()) << way;
    Lines console;
    // The sink is set after closing: the line printed next must reach it and not the pane, which
    // can still be read since the window is hidden but not yet destroyed.
    messages_.set_console_sink([&](std::string_view line) { console.emplace_back(line); });
    ctx_.print("after");
    EXPECT_TRUE(pane().empty()) << way;
    EXPECT_EQ(console, (Lines{"after"})) << way;
    window_.reset();
    // The sink refers to the console lines of this round, so it is taken out before they go.
    messages_.set_console_sink({});
  }
}

TEST_F(OperatorWindowTest, AboutBoxShowsVersionAndYear) {
  open();
  QString title;
  QString text;
  bool modal = false;
  // The box runs its own event loop, so trigger does not return until it is closed. The timer is
  // therefore set first: it fires inside that loop, reads the box and accepts it.
  QTimer::singleShot(0, window_.get(), [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    modal = box->isModal() && box->isVisible();
    title = box->windowTitle();
    text = box->text();
    box->accept();
  });
  menu_action("Help", "About...")->trigger();
  EXPECT_TRUE(modal);
  EXPECT_EQ(title.toStdString(), "About this program...         ");
  // From the build: the project's version; in the notice, the build's
  // version (the project's and the build number) and the version's year.
  EXPECT_TRUE(std::regex_match(
      text.toStdString(),
      std::regex("\n           Quarrow\\. Version : 2024\\.06\\.1              \n"
                 "Build 2024\\.06\\.1\\.[0-9]+\\. Copyright \\(c\\) 2024 Quarrow developers\n")))
      << text.toStdString();
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(window_->isVisible());
}

}  // namespace
}  // namespace quarrow::window::testing_support
