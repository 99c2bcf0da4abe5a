#pragma once
// ConfigListBox: the list "ConfigList" of the named configs, in the order of
// CONFIGS, one picked at most. Window thread only.
//
// It is 15 characters wide. Its height is what the window's layout gives it
// between three rows (all of them when there are fewer) and all its rows,
// so it grows with the window; the picked row stays in view when the list
// is made smaller.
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
