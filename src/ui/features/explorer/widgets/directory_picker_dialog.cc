#include "features/explorer/widgets/directory_picker_dialog.h"

namespace prellix {

DirectoryPickerDialog::DirectoryPickerDialog(Gtk::Window& parent, SftpService&, std::string, std::string,
                                             bool)
    : Gtk::Dialog("Select Folder", parent, true) {}

DirectoryPickerDialog::~DirectoryPickerDialog() = default;

Task<std::optional<std::string>> DirectoryPickerDialog::pick(Gtk::Window&, SftpService&, std::string,
                                                             std::string, bool) {
  co_return std::nullopt;
}

}  // namespace prellix
