#pragma once

#include <string>
#include <string_view>

#include "models/file_model.h"

// What the file lists tell from a name alone: which context-menu entries an
// entry offers and which icon it gets.
namespace prellix::file_names {

// The lower-cased text after the last "." of the name; a name without a dot
// is taken whole (so a file named "zip" counts as an archive).
std::string testedExtension(std::string_view name);

bool isArchive(std::string_view name);      // zip, tar, gz, tgz
bool isTextFile(std::string_view name);     // the 23 text and source types
bool isPreviewable(std::string_view name);  // the 17 image, media and PDF types

enum class IconKind { folder, pdf, image, movie, music, archive, code, text, data, generic };

// The remote list's icon, by SftpFileModel::extension (folders are folders).
IconKind remoteIcon(const SftpFileModel& entry);
// The local panel's icon for a file, by the name's tested extension.
IconKind localIcon(std::string_view name);

}  // namespace prellix::file_names
