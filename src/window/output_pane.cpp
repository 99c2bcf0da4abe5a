#include "window/output_pane.h"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>

namespace quarrow::window {
namespace {

constexpr int kWidthChars = 150;
constexpr int kHeightLines = 30;
constexpr int kMinWidthChars = 40;
constexpr int kMinHeightLines = 4;
constexpr int kFocusFrameWidth = 2;
const QColor kErrorColour{0xb0, 0x00, 0x00};
const QColor kWarningColour{0xb8, 0x5c, 0x00};  // dark orange, readable on white
const QColor kCompletedColour{0x00, 0x70, 0x20};

}  // namespace

OutputPane::OutputPane(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName(QStringLiteral("-OUTPUT-"));
  setReadOnly(true);
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // When actionTriggered arrives, sliderPosition already holds the new place but value does not
  // yet, so the handler compares sliderPosition.
  QScrollBar* bar = verticalScrollBar();
  // Only the operator's own scrolling decides whether the pane follows its
  // end; the pane's own adjustments of the scroll bar (a new line, a new
  // width that wraps lines anew) do not.
  connect(bar, &QAbstractSlider::actionTriggered, this,
          [this, bar](int) { following_ = bar->sliderPosition() >= bar->maximum(); });
  connect(bar, &QAbstractSlider::rangeChanged, this, [this] { scroll_to_end_if_following(); });
}

void OutputPane::append_line(const QString& line, std::optional<run::LogLevel> level) {
  QTextCharFormat format;
  if (level == run::LogLevel::error) format.setForeground(kErrorColour);
  if (level == run::LogLevel::warning) format.setForeground(kWarningColour);
  add_line(line, format);
}

void OutputPane::append_verdict(const QString& line, VerdictKind kind) {
  QTextCharFormat format;
  format.setFontWeight(QFont::Bold);
  switch (kind) {
    case VerdictKind::completed: format.setForeground(kCompletedColour); break;
    case VerdictKind::completed_with_slips:
    case VerdictKind::stopped: format.setForeground(kWarningColour); break;
    case VerdictKind::failed: format.setForeground(kErrorColour); break;
  }
  add_line(line, format);
}

void OutputPane::add_line(const QString& line, const QTextCharFormat& format) {
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  if (!empty_) cursor.insertBlock();
  empty_ = false;
  cursor.setBlockCharFormat(QTextCharFormat());
  cursor.insertText(line, format);
  scroll_to_end_if_following();
}

void OutputPane::scroll_to_end() {
  following_ = true;
  scroll_to_end_if_following();
}

void OutputPane::scroll_to_end_if_following() {
  if (!following_) return;
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum());
}

// With a digit 8 pixels wide, margins of 10 and a scroll bar of 16, 150 characters give 150 * 8 +
// 10 + 16 = 1226 pixels.
QSize OutputPane::size_for(int chars, int lines) const {
  const int margins = 2 * frameWidth() + 2 * static_cast<int>(document()->documentMargin());
  const int scrollbar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  const int zero = fontMetrics().horizontalAdvance(QLatin1Char('0'));
  return {chars * zero + margins + scrollbar, lines * fontMetrics().lineSpacing() + margins};
}

int OutputPane::height_of_lines(int lines) const { return size_for(0, lines).height(); }

QSize OutputPane::preferred_size() const { return size_for(kWidthChars, kHeightLines); }
QSize OutputPane::sizeHint() const { return size_for(kWidthChars, kMinHeightLines); }
QSize OutputPane::minimumSizeHint() const { return size_for(kMinWidthChars, kMinHeightLines); }

bool OutputPane::event(QEvent* event) {
  const bool handled = QPlainTextEdit::event(event);
  switch (event->type()) {
    case QEvent::Paint:
      if (const int spare = viewportMargins().bottom(); spare > 0) {
        // The strip below the last whole line, in the text's background.
        QPainter painter(this);
        const QRect text = viewport()->geometry();
        painter.fillRect(QRect(text.left(), text.bottom() + 1, text.width(), spare), palette().color(QPalette::Base));
      }
      if (hasFocus()) {
        // Over the style's own frame, which shows no focus in every style.
        QPainter painter(this);
        QPen pen(palette().color(QPalette::Highlight), kFocusFrameWidth);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        const qreal inset = kFocusFrameWidth / 2.0;
        painter.drawRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
      }
      break;
    case QEvent::FocusIn:
    case QEvent::FocusOut:
      update();
      break;
    case QEvent::Resize:
      fit_whole_lines();
      scroll_to_end_if_following();
      break;
    default:
      break;
  }
  return handled;
}

// The text area loses what is left below its last whole line: a margin
// under it, in the pane's own colour.
void OutputPane::fit_whole_lines() {
  const int text = height() - 2 * frameWidth() - 2 * static_cast<int>(document()->documentMargin());
  const int line = fontMetrics().lineSpacing();
  const int spare = line > 0 && text > line ? text % line : 0;
  if (viewportMargins().bottom() != spare) setViewportMargins(0, 0, 0, spare);
}

void OutputPane::keyPressEvent(QKeyEvent* event) {
  // Keys of the numeric pad count as plain ones. With Shift held, Home and End go to the base
  // class.
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  const bool plain_or_ctrl = modifiers == Qt::NoModifier || modifiers == Qt::ControlModifier;
  if (plain_or_ctrl && (event->key() == Qt::Key_End || event->key() == Qt::Key_Home)) {
    // triggerAction emits actionTriggered, which updates following_; setting the value directly
    // would not.
    verticalScrollBar()->triggerAction(event->key() == Qt::Key_End ? QAbstractSlider::SliderToMaximum
                                                                    : QAbstractSlider::SliderToMinimum);
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

}  // namespace quarrow::window
