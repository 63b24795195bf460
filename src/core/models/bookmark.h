#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace prellix {

// One saved folder. It has no value equality: callers recognise duplicates by
// equal serverId and path.
struct Bookmark {
  std::string id;
  std::string serverId;  // a ServerConnection id, or "__local__" for the local disk
  std::string path;      // the folder's bytes, UTF-8 or not
  std::string host;

  Bookmark() = default;
  Bookmark(std::string id, std::string serverId, std::string path, std::string host);

  // True when the folder is on the local disk.
  bool isLocal() const;
  // The folder's own name for labels; "/" for the root or a path of separators only.
  std::string lastFolderName() const;

  // "id", "serverId", "path", "host"; a path that is not UTF-8 is written as
  // readable text with its exact bytes beside it ("pathBase64").
  nlohmann::ordered_json toJson() const;
  // Throws GeneralError unless all four keys hold strings (and "pathBase64",
  // when present, holds base64).
  static Bookmark fromJson(const nlohmann::ordered_json& json);
};

}  // namespace prellix
