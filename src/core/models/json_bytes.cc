/*
 * Tests bytes for UTF-8 and converts them to and from base64. Decoding checks length, alphabet and
 * padding first and only then hands the text to GLib.
 */
#include "models/json_bytes.h"

#include <glib.h>

#include "async/glib_handles.h"

namespace prellix::json_bytes {

bool isUtf8(std::string_view bytes) {
  return g_utf8_validate_len(bytes.data(), bytes.size(), nullptr);
}

std::string toBase64(std::string_view bytes) {
  return GFreePtr<gchar>(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size())).get();
}

std::optional<std::string> fromBase64(std::string_view text) {
  // GLib skips characters outside the alphabet; a stored record must not.
  if (text.empty()) return std::string();
  if (text.size() % 4 != 0) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool letter = g_ascii_isalnum(c) || c == '+' || c == '/';
    // Padding may stand only in the last two places and must run to the end: "QQ==" passes, "QQ=Q"
    // does not.
    const bool padding = c == '=' && i + 2 >= text.size() && (i + 1 == text.size() || text[i + 1] == '=');
    if (!letter && !padding) return std::nullopt;
  }
  // g_base64_decode reads up to a NUL, which a string_view need not have.
  const std::string terminated(text);
  gsize length = 0;
  const GFreePtr<guchar> bytes(g_base64_decode(terminated.c_str(), &length));
  return std::string(reinterpret_cast<const char*>(bytes.get()), length);
}

}  // namespace prellix::json_bytes
