#include <memory>
#include <utility>

#include "async/glib_handles.h"
#include "plugins/native_plugins.h"
#include "theme/color.h"

namespace prellix::host {

namespace {

class WindowManagerPlugin : public WindowManager {
 public:
  explicit WindowManagerPlugin(GtkWidget* view) : view_(view) {}

  ~WindowManagerPlugin() override { *alive_ = false; }

  // The runner has created and shown the window before any plug-in exists,
  // so it is ready as soon as the main loop turns.
  void ensureInitialized(std::function<void()> ready) override { later(std::move(ready)); }

  void waitUntilReadyToShow(const WindowOptions& options, std::function<void()> ready) override {
    apply(options);
    later(std::move(ready));
  }

  void show(std::function<void()> shown) override {
    GtkWidget* window = GTK_WIDGET(this->window());
    gtk_widget_show(window);
    if (gtk_widget_get_mapped(window)) {
      later(std::move(shown));
      return;
    }
    pendingShown_ = std::move(shown);
    if (watchingMap_) return;
    watchingMap_ = true;
    // The handler may outlive this plug-in (the window can end after the
    // view), so it reaches the plug-in only through the alive flag.
    auto link = std::make_unique<Link>(Link{alive_, this});
    g_signal_connect_data(
        window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
          auto* link = static_cast<Link*>(data);
          if (*link->alive && link->plugin->pendingShown_)
            link->plugin->later(std::exchange(link->plugin->pendingShown_, {}));
          return FALSE;
        }),
        link.release(),
        [](gpointer data, GClosure*) { std::unique_ptr<Link> owned(static_cast<Link*>(data)); },
        GConnectFlags(0));
  }

  void focus() override { gtk_window_present(window()); }

 private:
  GtkWindow* window() const { return GTK_WINDOW(gtk_widget_get_toplevel(view_)); }

  void apply(const WindowOptions& options) {
    GtkWindow* window = this->window();
    gtk_window_set_decorated(window, options.titleBarStyle == TitleBarStyle::normal);
    if (auto* bar = gtk_window_get_titlebar(window); bar && GTK_IS_HEADER_BAR(bar)) {
      gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), options.windowButtonsVisible);
      gtk_header_bar_set_title(GTK_HEADER_BAR(bar), options.title.c_str());
    }
    gtk_window_set_title(window, options.title.c_str());
    if (options.minimumWidth > 0 || options.minimumHeight > 0) {
      GdkGeometry hints{};
      hints.min_width = options.minimumWidth;
      hints.min_height = options.minimumHeight;
      gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (options.width > 0 && options.height > 0) gtk_window_resize(window, options.width, options.height);
    if (options.position) gtk_window_move(window, options.position->x, options.position->y);
    if (options.backgroundColor) setBackground(window, Color{options.backgroundColor});
  }

  // Shows only where nothing else paints, e.g. before the first frame; just
  // below the application's own style sheet, which decides the theme.
  void setBackground(GtkWindow* window, Color color) {
    if (!background_) {
      background_.reset(gtk_css_provider_new());
      gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)),
                                     GTK_STYLE_PROVIDER(background_.get()),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION - 1);
    }
    const std::string css = "window { background-color: " + color.css() + "; }";
    gtk_css_provider_load_from_data(background_.get(), css.c_str(), -1, nullptr);
  }

  // Runs fn on a later main-loop turn, unless this plug-in is gone by then.
  void later(std::function<void()> fn) {
    if (!fn) return;
    struct Pending {
      std::shared_ptr<bool> alive;
      std::function<void()> fn;
    };
    auto pending = std::make_unique<Pending>(Pending{alive_, std::move(fn)});
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) {
          auto* p = static_cast<Pending*>(data);
          if (*p->alive) p->fn();
          return G_SOURCE_REMOVE;
        },
        pending.release(),
        [](gpointer data) { std::unique_ptr<Pending> owned(static_cast<Pending*>(data)); });
  }

  struct Link {
    std::shared_ptr<bool> alive;
    WindowManagerPlugin* plugin;
  };

  GtkWidget* view_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::function<void()> pendingShown_;
  bool watchingMap_ = false;
  GObjectPtr<GtkCssProvider> background_;
};

}  // namespace

void registerWindowManagerPlugin(PluginRegistrar& registrar) {
  registrar.publish(std::make_unique<WindowManagerPlugin>(registrar.view()));
}

}  // namespace prellix::host
