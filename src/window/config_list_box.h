#pragma once
// ConfigListBox: the list "ConfigList" of the named configs, in the order of
// CONFIGS, one picked at most. Window thread only.
//
// It is 15 characters wide and prefers to show all its rows, up to eight.
// It grows with the window from three rows (all of them when there are
// fewer) to that preferred height, which the window's layout gives it
// before the output pane grows beyond its least height, as far as the
// window lets it (its maximum height, which the window sets); the picked row
// stays in view when the list is made smaller.
#include <QListWidget>
#include <string>
#include <vector>

namespace quarrow::window {

class ConfigListBox : public QListWidget {
 public:
  ConfigListBox(const std::vector<std::string>& names, QWidget* parent);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // The height that shows `rows` rows whole.
  int height_of_rows(int rows) const;
  // All rows up to eight; three, or all when fewer.
  int preferred_rows() const;
  int least_rows() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

}  // namespace quarrow::window
