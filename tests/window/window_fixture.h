#pragma once

#include <gtkmm.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/app_theme.h"
#include "app/sftp_prellix_app.h"
#include "features/explorer/bloc/explorer_bloc.h"
#include "features/transfer/transfer_bloc.h"
#include "ssh/sftp_service.h"
#include "ssh/ssh_client_service.h"

namespace prellix::test {

// The real explorer state machine, with a way for a test to publish a state
// of its choosing. Events sent by the screens still run the real handlers.
class TestExplorerBloc : public ExplorerBloc {
 public:
  using ExplorerBloc::ExplorerBloc;
  void publish(ExplorerState state) { emit(std::move(state)); }
};

// The services and state machines the root would create, built by a test.
struct WindowServices {
  WindowServices();
  ~WindowServices();

  // Waits until the explorer has loaded what the store holds at start.
  void waitForStartLoad();

  std::shared_ptr<SshClientService> ssh = std::make_shared<SshClientService>();
  std::shared_ptr<SftpService> sftp = std::make_shared<SftpService>(*ssh);
  std::shared_ptr<TransferBloc> transfers = std::make_shared<TransferBloc>(*sftp);
  std::shared_ptr<TestExplorerBloc> explorer = std::make_shared<TestExplorerBloc>(*sftp, *ssh, transfers);
  AppServices services{*ssh, *sftp, *transfers, *explorer};
  int published = 0;
  sigc::connection counter;
};

// Runs the main loop for ms milliseconds.
void pump(int ms);
// Runs the main loop until nothing is pending (and at least one frame passed).
void settle();

// The first widget below root (root included) with that name, or null.
Gtk::Widget* findByName(Gtk::Widget& root, const std::string& name);
std::vector<Gtk::Widget*> findAllByName(Gtk::Widget& root, const std::string& name);
template <class W>
W& find(Gtk::Widget& root, const std::string& name) {
  auto* widget = dynamic_cast<W*>(findByName(root, name));
  if (!widget) throw std::runtime_error("no widget named " + name);
  return *widget;
}

// Whether the widget is on screen (mapped, so every ancestor is shown).
bool onScreen(Gtk::Widget& widget);

// Real pointer input through the X server (xdotool), at a point given from
// the widget's top-left corner (it may lie outside the widget), or at its
// centre.
inline constexpr int kCentre = std::numeric_limits<int>::min();
void moveTo(Gtk::Widget& widget, int x = kCentre, int y = kCentre);
void press(Gtk::Widget& widget, int button = 1, int x = kCentre, int y = kCentre);
void release(Gtk::Widget& widget, int button = 1, int x = kCentre, int y = kCentre);
// Presses the primary button at the point and moves on past the drag
// threshold in one xdotool run: a press held still for the long-press time
// opens a menu instead of a drag, and separate runs can add up to that on a
// loaded machine.
void pressAndStartDrag(Gtk::Widget& widget, int x, int y);
// Lets go of a button wherever the pointer is.
void releaseHere(int button = 1);
void click(Gtk::Widget& widget, int button = 1);
// A drag with the primary button through the points xs (from the widget's
// left edge, at its vertical centre): pressed at the first, moved through the
// others, released at the last. The events go through GTK's own event
// dispatch, as the X server's would while the press holds the pointer.
void drag(Gtk::Widget& widget, const std::vector<int>& xs);
// A key press and release on the focused window.
void key(Gtk::Window& window, guint keyval);

// Resizes a top-level window and waits until it has that width.
void resize(Gtk::Window& window, int width, int height);

// The application's whole look in one brightness: the theme (stock widgets and
// palette) and the window's own rules.
void useTheme(AppTheme& theme, Brightness brightness);

// Writes what the widget's window shows now to name.png among the test
// artifacts ($PRELLIX_ARTIFACT_DIR), for a person to look at.
void snapshot(Gtk::Widget& widget, const std::string& name);

// What the screen shows over the window, pop-up menus and tooltips included
// (they are windows of their own, which a picture of the window alone leaves
// out), to name.png among the test artifacts.
void snapshotScreen(Gtk::Window& window, const std::string& name);

// The text of the tooltip on screen now, or "" when none shows.
std::string shownTooltipText();

// A fresh folder for files a test writes.
std::string tempDir();
std::string appDataDir();

}  // namespace prellix::test
