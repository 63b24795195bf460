#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "features/explorer/explorer_page.h"
#include "features/explorer/widgets/file_list_widget.h"
#include "features/explorer/widgets/local_file_list_widget.h"
#include "window/window_fixture.h"

namespace prellix::test {

// The explorer page in a real window with the real state machines; HOME is a
// fresh folder of the test's own.
class PanelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void open(int width = 1100, int height = 700);
  ExplorerPage& page() { return *page_; }
  FileListWidget& remote() { return page_->panels().remote(); }
  LocalFileListWidget& local();
  TestExplorerBloc& bloc() { return *services->explorer; }
  const ExplorerState& state() { return bloc().state(); }
  void publish(ExplorerState::Changes changes);

  // Waits until the local panel has listed `path` and shows it.
  void waitForLocal(const std::string& path);
  // The visible dialog with that title, or null.
  Gtk::Dialog* dialog(const std::string& title);
  Gtk::Dialog& waitForDialog(const std::string& title);
  // Presses a key (with modifiers) on a widget, as GTK delivers it.
  bool sendKey(Gtk::Widget& widget, guint keyval, guint state = 0);
  // Clicks a visible button of a dialog by its label.
  void answer(Gtk::Dialog& dialog, const std::string& label);
  std::string notice() { return page_->layout().notices().currentText(); }
  const std::vector<std::string>& notices() { return page_->layout().notices().history(); }
  void snapshotBoth(const std::string& name);

  // Holds the primary button on a row through the X server until its menu
  // opens (menuOf gives the panel's menu), then lets go. Tells how long the
  // press was held before the menu showed and where the menu's corner came
  // to lie, from the centre of the row.
  struct LongPress {
    Gtk::Menu* menu = nullptr;
    int heldMs = 0;
    int dx = 0;
    int dy = 0;
  };
  // Holds the button on the row until its menu shows, and liftAfterMs more.
  LongPress longPress(EntryListView& list, int index, const std::function<Gtk::Menu*()>& menuOf,
                      int liftAfterMs = 0);

  std::filesystem::path home;
  std::unique_ptr<WindowServices> services;
  std::unique_ptr<Gtk::Window> window;

 private:
  ExplorerPage* page_ = nullptr;
  std::string oldHome_;
};

}  // namespace prellix::test
