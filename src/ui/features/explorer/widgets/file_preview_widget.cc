#include "features/explorer/widgets/file_preview_widget.h"

namespace prellix {

void showFilePreview(Gtk::Widget&, const std::string&, const std::string&) {}

}  // namespace prellix
