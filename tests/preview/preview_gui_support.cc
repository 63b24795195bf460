/*
 * Provides the window that the preview tests run in and the sample files they open. PreviewWindow
 * builds the widget tree, registers the plugins on it and attaches a small host, so that code
 * asking AppHost finds what it would find in the application. The writers make PNG and PDF files
 * with cairo and store GIF and plain files byte for byte, while runTool() runs outside programs
 * for the media that cannot be made here.
 */
#include "preview/preview_gui_support.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include <fstream>

#include "features/common/widgets/window_style.h"
#include "platform/app_host.h"
#include "plugin_registration.h"

namespace prellix::test {

class PreviewWindow::Host : public host::Host {
 public:
  explicit Host(host::PluginRegistry& registry, GtkContainer* view) : registry_(registry), view_(view) {}
  GtkContainer* view() override { return view_; }
  const std::vector<std::string>& entrypointArguments() const override { return arguments_; }
  const std::string& assetsRoot() const override { return root_; }
  host::Plugin* plugin(std::string_view name) override { return registry_.plugin(name); }

 private:
  // Borrowed, like the view: PreviewWindow owns the registry and has to keep it alive as long as
  // this host is attached.
  host::PluginRegistry& registry_;
  GtkContainer* view_;
  std::vector<std::string> arguments_;
  std::string root_ = ".";
};

PreviewWindow::PreviewWindow() {
  // The application's dark look, so that the screenshots show what users see.
  theme.setThemeMode(ThemeMode::dark);
  WindowStyle::apply(Brightness::dark);
  window.set_default_size(900, 640);
  explorer.set_name("explorer-stand-in");
  root.pack_start(explorer, true, true);
  overlay.add(root);
  notices.addTo(overlay);
  window.add(overlay);
  window.show_all();
  // The order matters from here on: the registry needs the root widget, the plugins need the
  // registry, and the host refers to it. Attaching comes last, when a lookup through the host can
  // already find the plugins.
  registry_ = std::make_unique<host::PluginRegistry>(GTK_WIDGET(root.gobj()));
  registerPlugins(*registry_);
  host_ = std::make_unique<Host>(*registry_, GTK_CONTAINER(root.gobj()));
  AppHost::attach(*host_);
}

PreviewWindow::~PreviewWindow() {
  // Detached while the host and the registry still exist, since the members are destroyed only
  // after this body has run.
  AppHost::detach();
  window.hide();
}

void runTool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // g_spawn_sync() takes non-const pointers but does not change the strings. They point into argv,
  // which outlives the call.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  // The null pointer marks the end of the argument list.
  args.push_back(nullptr);
  int status = 0;
  GError* error = nullptr;
  // Freed on every way out, including the early return that a failed ASSERT makes. That return is
  // also why these helpers have to be void.
  g_autofree char* out = nullptr;
  g_autofree char* err = nullptr;
  const bool ran = g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                                &err, &status, &error);
  ASSERT_TRUE(ran) << argv[0] << ": " << (error ? error->message : "");
  // A program that started can still have failed, so its exit status is checked separately and its
  // error output goes into the message.
  ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << argv[0] << " failed: " << (err ? err : "");
}

void writePng(const std::string& path, int width, int height) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.13, 0.55, 0.85);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.95, 0.75, 0.1);
  // The radius is a third of the shorter side, so the disc fits any shape: 3000 by 400 gives a
  // radius of about 133.
  cairo_arc(cr, width / 2.0, height / 2.0, std::min(width, height) / 3.0, 0, 6.2832);
  cairo_fill(cr);
  cairo_destroy(cr);
  ASSERT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(surface);
}

void writePdf(const std::string& path, int pages) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 400, 300);
  cairo_t* cr = cairo_create(surface);
  for (int page = 1; page <= pages; ++page) {
    cairo_set_font_size(cr, 32);
    cairo_move_to(cr, 40, 80);
    cairo_show_text(cr, ("Page " + std::to_string(page)).c_str());
    // Ends the current page and starts an empty one, so each number stands on its own page.
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Finishing writes out the rest of the document. The status is read after it to catch late write
  // errors, and before the surface is destroyed.
  cairo_surface_finish(surface);
  ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(surface);
}

void writeAnimatedGif(const std::string& path) {
  // Written byte by byte: nothing on this system encodes GIF. Each frame is one pixel whose LZW data
  // is clear code, the colour index, end code.
  const unsigned char gif[] = {
      'G',  'I',  'F',  '8',  '9',  'a',  1,    0,   1,    0,   0x80, 0,   0,  // screen 1x1, 2 colours
      0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF,                                      // red, blue
      0x21, 0xFF, 11,   'N',  'E',  'T',  'S',  'C', 'A',  'P', 'E',  '2', '.',  '0',      // loop forever
      3,    1,    0,    0,    0,    0x21, 0xF9, 4,   0,    10,  0,    0,   0,              // 100 ms
      0x2C, 0,    0,    0,    0,    1,    0,    1,   0,    0,   2,    2,   0x44, 0x01, 0,  // frame: index 0
      0x21, 0xF9, 4,    0,    10,   0,    0,    0,   0x2C, 0,   0,    0,   0,    1,    0,
      1,    0,    0,    2,    2,    0x4C, 0x01, 0,  // frame: index 1
      0x3B};
  // The length comes from the array itself, because the data contains zero bytes and cannot be
  // treated as a C string.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(gif), sizeof gif);
}

void writeFile(const std::string& path, const std::string& content) {
  // Binary mode keeps the bytes as given, which the tests with invalid UTF-8 and exact sizes rely
  // on.
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace prellix::test
