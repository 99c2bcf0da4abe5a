// window_screenshot PATH: draws the operator window on the current Qt
// platform (offscreen in scripts/screenshot-window) with three demo named
// configs, the second of them picked, and saves the picture as PNG to PATH.
#include <QApplication>
#include <QListWidget>
#include <QPixmap>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "run/messages.h"
#include "run/run_context.h"
#include "run/settings.h"
#include "window/operator_window_widget.h"

namespace {

using quarrow::run::Node;

Node config(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<std::pair<std::string, Node>> nodes;
  for (const auto& [key, value] : entries) nodes.emplace_back(key, Node::make_scalar(Node::Type::text, value));
  return Node::make_mapping(std::move(nodes));
}

// The demo Config.yaml: a SQLite export, a MySQL server and CSV files.
void fill_demo_settings(quarrow::run::Settings& settings) {
  settings.defaultconfig = "LIVE";
  settings.doc = Node::make_mapping(
      {{"DEFAULTCONFIG", Node::make_scalar(Node::Type::text, "LIVE")},
       {"CONFIGS",
        Node::make_mapping(
            {{"LIVE", config({{"DSN", "SageLine50v30"}, {"UID", "manager"}, {"PWD", "?enc?demo"},
                              {"EXPORT_TYPE", "sqlite"}, {"PREFIX", "Live_"}})},
             {"REPORTING", config({{"DSN", "SageLine50v30"}, {"UID", "manager"}, {"PWD", "?enc?demo"},
                                   {"EXPORT_TYPE", "MySQL"}, {"SERVERNAME", "reports.example.com:3306"},
                                   {"DATABASE", "sage_reporting"}, {"USERNAME", "quarrow"},
                                   {"PASSWORD", "?enc?demo"}, {"PREFIX", ""}})},
             {"FILES", config({{"DSN", "SageLine50v30"}, {"UID", "manager"}, {"PWD", "?enc?demo"},
                               {"EXPORT_TYPE", "csv"}, {"PREFIX", "Files_"}})}})}});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_screenshot PATH.png\n");
    return 2;
  }
  QApplication app(argc, argv);
  quarrow::run::Settings settings;
  fill_demo_settings(settings);
  quarrow::run::Messages messages;
  quarrow::run::RunContext ctx(settings, messages);

  quarrow::window::OperatorWindow window(ctx);
  window.show();
  QApplication::processEvents();
  window.findChild<QListWidget*>(QStringLiteral("ConfigList"))->setCurrentRow(1);
  QApplication::processEvents();

  if (!window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "window_screenshot: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
