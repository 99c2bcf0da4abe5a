#pragma once
// OutputPane: the window's read-only output pane, "-OUTPUT-". Window thread
// only.
//
// Lines are added at its end, Error lines in red and Warning lines in dark
// orange. The pane follows its end: while it is scrolled to its end, new
// lines and a change of its size keep the last line in view; scrolled back
// by the operator, it stays where it was until it is scrolled to its end
// again, or End or Ctrl+End is pressed in it (Home and Ctrl+Home go to its
// start). It draws a frame in the highlight colour while it has the focus.
// Its text area is always a whole number of lines high, so that the line at
// its bottom (the newest, while it follows) is never cut.
//
// Its size hint is 150 characters wide but only as high as its minimum, so
// that the window's layout gives the other parts their preferred heights
// first; preferred_size() is the 150 characters by 30 lines it would rather
// have.
#include <QPlainTextEdit>
#include <optional>

#include "run/messages.h"
#include "window/run_status.h"

namespace quarrow::window {

class OutputPane : public QPlainTextEdit {
 public:
  explicit OutputPane(QWidget* parent);

  // Adds `line` (a line break in it starts a new line of the pane), coloured
  // by its record level; none for a line that is only printed.
  void append_line(const QString& line, std::optional<run::LogLevel> level);
  // Adds a run's verdict, in bold: green when it completed, dark orange
  // when it completed with errors or warnings or was stopped, red when it
  // failed.
  void append_verdict(const QString& line, VerdictKind kind);
  // Shows the last line and follows the end again.
  void scroll_to_end();

  // The height that shows `lines` lines whole.
  int height_of_lines(int lines) const;

  QSize preferred_size() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QSize size_for(int chars, int lines) const;
  void scroll_to_end_if_following();
  void add_line(const QString& line, const QTextCharFormat& format);
  void fit_whole_lines();

  bool empty_ = true;
  bool following_ = true;
};

}  // namespace quarrow::window
