#pragma once

#include <string>

namespace prellix {

// What the preview page shows a local file as, decided by its extension.
enum class PreviewKind { text, image, video, audio, pdf, unsupported };

// The text after the last "." of path, lower-cased; the whole path lower-cased when it has no dot (which
// then matches no kind).
std::string previewExtension(const std::string& path);

// The kind for an extension from previewExtension, tested in the order text, image, video, audio, PDF.
PreviewKind previewKindForExtension(const std::string& extension);

}  // namespace prellix
