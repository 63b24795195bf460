#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app_theme.h"
#include "features/common/widgets/snack_bar_host.h"
#include "host/host_api.h"
#include "host/plugin_registry.h"

namespace prellix::test {

// A window whose root box stands in for the explorer, with the runner's native plug-ins (the PDF viewer
// among them) as the application's host, and a snack bar host for notices.
class PreviewWindow {
 public:
  PreviewWindow();
  ~PreviewWindow();
  PreviewWindow(const PreviewWindow&) = delete;
  PreviewWindow& operator=(const PreviewWindow&) = delete;

  AppTheme theme;
  Gtk::Window window;
  Gtk::Overlay overlay;
  Gtk::Box root{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label explorer{"explorer"};
  SnackBarHost notices;

 private:
  class Host;
  std::unique_ptr<host::PluginRegistry> registry_;
  std::unique_ptr<Host> host_;
};

// Runs a program from a Debian package and fails the test when it does not exit with 0.
void runTool(const std::vector<std::string>& argv);
// Writes small real media files.
void writePng(const std::string& path, int width, int height);
void writePdf(const std::string& path, int pages);
// Two 1x1 frames, red then blue, 100 ms each, looping.
void writeAnimatedGif(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

}  // namespace prellix::test
