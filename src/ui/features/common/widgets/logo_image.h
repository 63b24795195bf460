#pragma once

#include <gtkmm.h>

namespace prellix {

// The application's logo, "assets/logo_sftp_prellix.png", scaled to a square
// of the given size. An empty image of that size when the asset cannot be read.
class LogoImage : public Gtk::Image {
 public:
  explicit LogoImage(int size);
};

}  // namespace prellix
