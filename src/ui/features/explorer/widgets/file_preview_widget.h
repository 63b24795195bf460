#pragma once

#include <gtkmm.h>

#include <string>

namespace prellix {

// Pushes the full-window preview page for a local file on top of the explorer window that holds `context`.
void showFilePreview(Gtk::Widget& context, const std::string& fileName, const std::string& localPath);

}  // namespace prellix
