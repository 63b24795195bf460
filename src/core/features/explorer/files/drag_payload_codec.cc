/*
 * Turns a drag payload into JSON text and back, and sorts dropped URIs into local paths and
 * refused ones. encode writes paths for a local payload and file entries for any other type;
 * decode reads whichever lists are present and gives nothing when type or tabId is missing. Local
 * paths that are not UTF-8 travel twice, once readable and once as base64, so both functions must
 * agree on the positions.
 */
#include "features/explorer/files/drag_payload_codec.h"

#include <glib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "models/json_bytes.h"

namespace prellix::drag_payload_codec {

namespace {

using Json = nlohmann::json;

Json fileToJson(const SftpFileModel& file) {
  Json json = Json::object();
  json_bytes::put(json, "name", file.name);
  json_bytes::put(json, "path", file.path);
  json["size"] = file.size;
  json["isDirectory"] = file.isDirectory;
  json["permissions"] = displayText(file.permissions);
  if (file.modified) {
    json["modifiedMs"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(file.modified->time_since_epoch()).count();
  }
  return json;
}

SftpFileModel fileFromJson(const Json& json) {
  SftpFileModel file;
  file.name = json_bytes::get(json, "name");
  file.path = json_bytes::get(json, "path");
  // A fraction or a time beyond the clock's range would be undefined to
  // convert; the encoder writes neither.
  if (auto found = json.find("size"); found != json.end()) {
    // Thrown for decode to catch, which then refuses the whole payload; a missing size keeps the
    // model's default.
    if (!found->is_number_integer()) throw std::invalid_argument("size");
    file.size = found->get<std::int64_t>();
  }
  file.isDirectory = json.value("isDirectory", false);
  file.permissions = json.value("permissions", std::string());
  constexpr std::int64_t kLatestMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::duration::max())
          .count();
  if (auto found = json.find("modifiedMs"); found != json.end() && found->is_number_integer()) {
    const std::int64_t ms = found->get<std::int64_t>();
    // The conversion multiplies milliseconds up to the clock's ticks, so with nanosecond ticks the
    // limit is 9223372036854 ms. A time outside it is dropped and the file is still kept.
    if (ms >= -kLatestMs && ms <= kLatestMs)
      file.modified = std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
  }
  return file;
}

}  // namespace

std::string encode(const DragPayload& payload) {
  Json json = {{"type", payload.type}, {"tabId", payload.tabId}};
  if (payload.serverId) json["serverId"] = *payload.serverId;
  if (payload.type == DragPayload::kLocal) {
    // Names need not be UTF-8: each path that is not has its exact bytes at
    // the same place of "pathsBase64".
    Json paths = Json::array();
    Json exact = Json::array();
    bool anyExact = false;
    for (const auto& path : payload.paths) {
      paths.push_back(displayText(path));
      const bool utf8 = json_bytes::isUtf8(path);
      // Null marks a path that "paths" already holds exactly: a UTF-8 path followed by one that is
      // not gives null, then base64 text.
      exact.push_back(utf8 ? Json(nullptr) : Json(json_bytes::toBase64(path)));
      anyExact = anyExact || !utf8;
    }
    json["paths"] = std::move(paths);
    if (anyExact) json["pathsBase64"] = std::move(exact);
  } else {
    Json files = Json::array();
    for (const auto& file : payload.files) files.push_back(fileToJson(file));
    json["files"] = std::move(files);
  }
  // dump() throws on strings that are not UTF-8, so type, tabId and serverId, stored above as they
  // are, must be valid UTF-8.
  return json.dump();
}

std::optional<DragPayload> decode(std::string_view bytes) {
  // With exceptions turned off, broken JSON parses to a discarded value, which is not an object
  // and so ends in nothing.
  const Json json = Json::parse(bytes, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  try {
    DragPayload payload;
    payload.type = json.at("type").get<std::string>();
    payload.tabId = json.at("tabId").get<std::string>();
    if (auto found = json.find("serverId"); found != json.end() && found->is_string())
      payload.serverId = found->get<std::string>();
    if (auto found = json.find("paths"); found != json.end())
      payload.paths = found->get<std::vector<std::string>>();
    if (auto found = json.find("pathsBase64"); found != json.end()) {
      // Entries pair with paths by index, so "paths" must be read first and the lengths must
      // match: two paths with three entries are refused.
      if (!found->is_array() || found->size() != payload.paths.size()) return std::nullopt;
      for (std::size_t i = 0; i < payload.paths.size(); ++i) {
        const Json& exact = (*found)[i];
        if (exact.is_null()) continue;
        const auto bytes =
            exact.is_string() ? json_bytes::fromBase64(exact.get_ref<const std::string&>()) : std::nullopt;
        if (!bytes) return std::nullopt;
        payload.paths[i] = *bytes;
      }
    }
    if (auto found = json.find("files"); found != json.end()) {
      for (const auto& file : *found) payload.files.push_back(fileFromJson(file));
    }
    return payload;
  } catch (const Json::exception&) {
    return std::nullopt;
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

UriDrop fromUris(const std::vector<std::string>& uris) {
  UriDrop drop;
  for (const auto& uri : uris) {
    if (uri.empty()) continue;
    gchar* path = nullptr;
    gchar* host = nullptr;
    // Any other scheme leaves path null and so lands in refused, as does a file URI that GLib
    // cannot convert.
    if (g_str_has_prefix(uri.c_str(), "file:")) path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    // A file on another machine is not ours to upload.
    const bool onThisMachine = !host || !*host || g_strcmp0(host, "localhost") == 0;
    // Freed only after the host test has read it; g_free accepts null.
    g_free(host);
    if (path && onThisMachine) {
      drop.paths.emplace_back(path);
    } else {
      drop.refused.push_back(uri);
    }
    g_free(path);
  }
  return drop;
}

}  // namespace prellix::drag_payload_codec
