#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "models/display_text.h"

// Names on disk and on servers are bytes, not always UTF-8, and JSON text
// carries only UTF-8. A name goes into JSON as its displayText (exact when it is
// UTF-8) under its key and, only when it is not UTF-8, also as base64 of its
// exact bytes under the key + "Base64". A reader takes the exact bytes when
// they are there, so records written before (text only) keep loading.
namespace prellix::json_bytes {

inline constexpr std::string_view kExactSuffix = "Base64";

bool isUtf8(std::string_view bytes);
std::string toBase64(std::string_view bytes);
// Nothing for text that is not strict base64.
std::optional<std::string> fromBase64(std::string_view text);

// Sets json[key] (and json[key + "Base64"] when needed) for bytes.
template <class Json>
void put(Json& json, const std::string& key, std::string_view bytes) {
  json[key] = displayText(bytes);
  if (!isUtf8(bytes)) json[key + std::string(kExactSuffix)] = toBase64(bytes);
}

// The bytes stored under key. Throws std::invalid_argument when key holds no
// string or its exact form is present but not a base64 string.
template <class Json>
std::string get(const Json& json, const std::string& key) {
  const auto text = json.find(key);
  if (text == json.end() || !text->is_string())
    throw std::invalid_argument("\"" + key + "\" must be a string");
  const auto exact = json.find(key + std::string(kExactSuffix));
  if (exact == json.end()) return text->template get<std::string>();
  std::optional<std::string> bytes;
  if (exact->is_string()) bytes = fromBase64(exact->template get_ref<const std::string&>());
  if (!bytes) throw std::invalid_argument("\"" + key + std::string(kExactSuffix) + "\" must be base64 text");
  return *bytes;
}

}  // namespace prellix::json_bytes
