/*
 * Builds bookmarks, derives their labels and converts them to and from JSON. The path goes through
 * json_bytes in both directions, so bytes that are not UTF-8 survive a round trip; the other
 * fields are plain strings. Malformed records are reported as GeneralError.
 */
#include "models/bookmark.h"

#include <nlohmann/json.hpp>

#include "async/errors.h"
#include "models/json_bytes.h"

namespace prellix {

namespace {

constexpr const char* kLocalServerId = "__local__";

std::string stringField(const nlohmann::ordered_json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end()) throw GeneralError(std::string("Invalid bookmark: \"") + key + "\" is missing");
  if (!it->is_string()) throw GeneralError(std::string("Invalid bookmark: \"") + key + "\" must be a string");
  return it->get<std::string>();
}

}  // namespace

Bookmark::Bookmark(std::string id, std::string serverId, std::string path, std::string host)
    : id(std::move(id)), serverId(std::move(serverId)), path(std::move(path)), host(std::move(host)) {}

bool Bookmark::isLocal() const {
  return serverId == kLocalServerId;
}

std::string Bookmark::lastFolderName() const {
  // Both separators count, so Windows-style paths typed into a bookmark label well too.
  std::string last;
  // For "/srv/www/" last becomes "srv", then "www"; the closing slash leaves piece empty, so "www"
  // stays.
  std::string piece;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!piece.empty()) last = std::move(piece);
      // A moved-from string has an unspecified value, so it is emptied before it collects the next
      // component.
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) last = std::move(piece);
  return last.empty() ? "/" : last;
}

nlohmann::ordered_json Bookmark::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["id"] = id;
  json["serverId"] = serverId;
  json_bytes::put(json, "path", path);
  json["host"] = host;
  return json;
}

Bookmark Bookmark::fromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object()) throw GeneralError("Invalid bookmark: not a JSON object");
  auto id = stringField(json, "id");
  auto serverId = stringField(json, "serverId");
  // Called only for its checks, so a missing or mistyped path gets the same messages as the other
  // fields.
  stringField(json, "path");
  std::string path;
  try {
    path = json_bytes::get(json, "path");
  } catch (const std::invalid_argument& error) {
    // With the text already checked, this reports an exact form that is not base64.
    throw GeneralError(std::string("Invalid bookmark: ") + error.what());
  }
  auto host = stringField(json, "host");
  return Bookmark(std::move(id), std::move(serverId), std::move(path), std::move(host));
}

}  // namespace prellix
