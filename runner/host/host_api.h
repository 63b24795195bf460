#pragma once

// The contract between the runner (the host) and the application library.
// Both sides are built together with the same compiler, so the contract is
// plain C++; only the entry point's symbol is looked up by name.

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace prellix::host {

// A native plug-in's service, published in the host's registry under kName.
class Plugin {
 public:
  virtual ~Plugin() = default;
};

// Display geometry, for centring the window at start.
class ScreenInfo : public Plugin {
 public:
  static constexpr std::string_view kName = "screen_info";
  struct Display {
    GdkRectangle frame;         // the whole monitor, in logical pixels
    GdkRectangle visibleFrame;  // without panels and docks
    int scaleFactor;
  };
  virtual Display primaryDisplay() const = 0;
};

// A PDF document view with its own page navigation, zoom and link handling.
class PdfViewer : public Plugin {
 public:
  static constexpr std::string_view kName = "pdf_viewer";
  // A new (floating) widget that loads the local file at path without blocking
  // and then shows it; a file that cannot be loaded is reported inside it.
  virtual GtkWidget* createView(const std::string& path) = 0;
};

// Opens a web address in the desktop's default handler.
class LinkOpener : public Plugin {
 public:
  static constexpr std::string_view kName = "link_opener";
  // True when the desktop opened it; otherwise false with the reason in error.
  virtual bool open(const std::string& uri, std::string& error) = 0;
};

enum class TitleBarStyle { normal, hidden };

struct WindowOptions {
  std::string title;
  TitleBarStyle titleBarStyle = TitleBarStyle::normal;
  bool windowButtonsVisible = true;
  int width = 0;  // logical pixels; 0 leaves the size alone
  int height = 0;
  int minimumWidth = 0;
  int minimumHeight = 0;
  std::optional<GdkPoint> position;  // top-left corner, logical pixels
  uint32_t backgroundColor = 0;      // ARGB; 0 leaves the background alone
};

// Prepares, shows and focuses the host's window. Callbacks run on the main
// loop, never inline, and are dropped when the window goes away first.
class WindowManager : public Plugin {
 public:
  static constexpr std::string_view kName = "window_manager";
  virtual void ensureInitialized(std::function<void()> ready) = 0;
  virtual void waitUntilReadyToShow(const WindowOptions& options, std::function<void()> ready) = 0;
  virtual void show(std::function<void()> shown) = 0;
  virtual void focus() = 0;
};

// What the application library sees of its host.
class Host {
 public:
  virtual ~Host() = default;
  // The container the application puts its root widget into.
  virtual GtkContainer* view() = 0;
  // The process's arguments after the program name.
  virtual const std::vector<std::string>& entrypointArguments() const = 0;
  // The folder that holds "assets/": an asset named "assets/x.png" is the file
  // assetsRoot() + "/assets/x.png".
  virtual const std::string& assetsRoot() const = 0;
  // The native plug-in registered under name, or null.
  virtual Plugin* plugin(std::string_view name) = 0;

  template <class P>
  P* plugin() {
    return static_cast<P*>(plugin(P::kName));
  }
};

}  // namespace prellix::host

// The application library exports this function; the host calls it once, on
// the main loop, after the view is in its window and the plug-ins are registered.
#define PRELLIX_APP_ENTRY_SYMBOL "prellix_app_entry"
extern "C" {
typedef void (*PrellixAppEntry)(prellix::host::Host* host);
}
