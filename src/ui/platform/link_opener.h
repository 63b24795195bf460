#pragma once

#include <string>

#include "host/host_api.h"

namespace prellix {

// Opens web addresses (the donation page, links in previewed documents)
// through the runner's native opener.
class LinkOpener {
 public:
  explicit LinkOpener(host::LinkOpener& native) : native_(native) {}
  // True when the desktop opened uri; otherwise false with the reason in error.
  bool open(const std::string& uri, std::string& error);

 private:
  host::LinkOpener& native_;
};

}  // namespace prellix
