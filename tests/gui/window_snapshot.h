#pragma once

#include <gtk/gtk.h>

#include <string>

#include "theme/color.h"

namespace prellix::test {

// Writes what a shown widget's window currently has on screen to a PNG file.
// Returns false (with a test failure) when it could not.
bool saveSnapshot(GtkWidget* widget, const std::string& path);

// The colour on screen at (x, y) of a shown widget's window, opaque.
Color pixelAt(GtkWidget* widget, int x, int y);

// Where a test writes an artifact named name: in $PRELLIX_ARTIFACT_DIR when
// set, else in the current folder.
std::string artifactPath(const std::string& name);

}  // namespace prellix::test
