/*
 * Makes bytes valid UTF-8: valid text is copied unchanged, and anything else goes through GLib's
 * repair into an owned buffer.
 */
#include "models/display_text.h"

#include <glib.h>

#include "async/glib_handles.h"

namespace prellix {

std::string displayText(std::string_view bytes) {
  if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return std::string(bytes);
  const GFreePtr<gchar> valid(g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size())));
  return valid.get();
}

}  // namespace prellix
