#pragma once

#include <string>

namespace prellix {

// The desktop's standard folders as the application uses them.
class StandardDirs {
 public:
  // The per-application data folder: $XDG_DATA_HOME (else ~/.local/share)
  // and the application identifier; a folder named after the executable is
  // used instead when only that one exists. Created when missing.
  std::string applicationSupportDirectory() const;
  // The folder for temporary files, e.g. copies downloaded for preview.
  std::string temporaryDirectory() const;
};

}  // namespace prellix
