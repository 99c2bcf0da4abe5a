#pragma once
// ConfigListBox: the list "ConfigList" of the named configs, in the order of
// CONFIGS, one picked at most. Window thread only.
//
// It is 15 characters wide and prefers to show all its rows, up to eight.
// It grows with the window from three rows (all of them when there are
// fewer) to that preferred height, which the window's layout gives it
// before the output pane grows beyond its least height; the picked row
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

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int height_of_rows(int rows) const;
};

}  // namespace quarrow::window
