#include "features/explorer/files/drag_payload_codec.h"

#include <glib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace prellix::drag_payload_codec {

namespace {

using Json = nlohmann::json;

// File names are any bytes but "/" and NUL, and JSON text holds only UTF-8:
// a name that is not UTF-8 travels as its byte values, so that the drop finds
// that very file (dumping it as text would throw).
Json textOrBytes(const std::string& text) {
  if (g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return text;
  return Json{{"bytes", std::vector<std::uint8_t>(text.begin(), text.end())}};
}

std::string textFrom(const Json& json) {
  if (!json.is_object()) return json.get<std::string>();
  std::string text;
  for (const Json& byte : json.at("bytes")) {
    if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 0xFF) throw std::invalid_argument("bytes");
    text += char(byte.get<std::uint8_t>());
  }
  return text;
}

Json fileToJson(const SftpFileModel& file) {
  Json json = {{"name", textOrBytes(file.name)},
               {"path", textOrBytes(file.path)},
               {"size", file.size},
               {"isDirectory", file.isDirectory},
               {"permissions", file.permissions}};
  if (file.modified) {
    json["modifiedMs"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(file.modified->time_since_epoch()).count();
  }
  return json;
}

SftpFileModel fileFromJson(const Json& json) {
  SftpFileModel file;
  file.name = textFrom(json.at("name"));
  file.path = textFrom(json.at("path"));
  // A fraction or a time beyond the clock's range would be undefined to
  // convert; the encoder writes neither.
  if (auto found = json.find("size"); found != json.end()) {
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
    Json paths = Json::array();
    for (const auto& path : payload.paths) paths.push_back(textOrBytes(path));
    json["paths"] = std::move(paths);
  } else {
    Json files = Json::array();
    for (const auto& file : payload.files) files.push_back(fileToJson(file));
    json["files"] = std::move(files);
  }
  return json.dump();
}

std::optional<DragPayload> decode(std::string_view bytes) {
  const Json json = Json::parse(bytes, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  try {
    DragPayload payload;
    payload.type = json.at("type").get<std::string>();
    payload.tabId = json.at("tabId").get<std::string>();
    if (auto found = json.find("serverId"); found != json.end() && found->is_string())
      payload.serverId = found->get<std::string>();
    if (auto found = json.find("paths"); found != json.end()) {
      if (!found->is_array()) throw std::invalid_argument("paths");
      for (const auto& path : *found) payload.paths.push_back(textFrom(path));
    }
    if (auto found = json.find("files"); found != json.end()) {
      for (const auto& file : *found) payload.files.push_back(fileFromJson(file));
    }
    return payload;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

UriDrop fromUris(const std::vector<std::string>& uris) {
  UriDrop drop;
  for (const auto& uri : uris) {
    if (uri.empty()) continue;
    gchar* path = nullptr;
    gchar* host = nullptr;
    if (g_str_has_prefix(uri.c_str(), "file:")) path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    // A file on another machine is not ours to upload.
    const bool onThisMachine = !host || !*host || g_strcmp0(host, "localhost") == 0;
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
