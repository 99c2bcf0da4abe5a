/*
 * Lists the config names at a fixed width and measures its height in whole rows. The constructor
 * sets the least and greatest heights from the row count, and the size hints report those limits,
 * so a later change of the maximum height also changes the preferred size.
 */
#include "window/config_list_box.h"

#include <QResizeEvent>
#include <QStyle>
#include <algorithm>

namespace quarrow::window {
namespace {

constexpr int kListWidthChars = 15;
constexpr int kMinimumRows = 3;
constexpr int kPreferredRows = 8;

}  // namespace

ConfigListBox::ConfigListBox(const std::vector<std::string>& names, QWidget* parent) : QListWidget(parent) {
  setObjectName(QStringLiteral("ConfigList"));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setUniformItemSizes(true);
  for (const std::string& name : names)
    addItem(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));

  // Room for the scroll bar whenever some rows may be out of view, so the
  // width never changes.
  const int rows = count();
  const int scrollbar = rows > kMinimumRows ? style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) : 0;
  setFixedWidth(kListWidthChars * fontMetrics().horizontalAdvance(QLatin1Char('0')) + 2 * frameWidth() + scrollbar);
  // Measured only after the items are added, since the height of a row is taken from the first
  // one.
  setMinimumHeight(height_of_rows(least_rows()));
  setMaximumHeight(height_of_rows(preferred_rows()));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

int ConfigListBox::height_of_rows(int rows) const {
  // An empty list has no row to measure, so the font's height stands in. With rows of 20 pixels
  // and a frame of 1, three rows take 62.
  const int row = count() > 0 ? sizeHintForRow(0) : fontMetrics().height();
  return rows * row + 2 * frameWidth();
}

// 12 configs give 8 preferred and 3 least, 2 give 2 and 2, and none still gives 1.
int ConfigListBox::preferred_rows() const { return std::clamp(count(), 1, kPreferredRows); }
int ConfigListBox::least_rows() const { return std::clamp(count(), 1, kMinimumRows); }

QSize ConfigListBox::sizeHint() const { return {minimumWidth(), maximumHeight()}; }
QSize ConfigListBox::minimumSizeHint() const { return minimumSize(); }

void ConfigListBox::resizeEvent(QResizeEvent* event) {
  // The base class goes first, so that the scrolling below works with the new size.
  QListWidget::resizeEvent(event);
  const QList<QListWidgetItem*> picked = selectedItems();
  if (!picked.isEmpty()) scrollToItem(picked.first());
}

}  // namespace quarrow::window
