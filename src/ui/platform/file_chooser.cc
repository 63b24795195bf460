#include "platform/file_chooser.h"

namespace prellix {

void FileChooser::pickFile(Gtk::Window* parent, const Glib::ustring& title,
                           const std::vector<std::string>& patterns, Done done) {
  auto dialog = Gtk::FileChooserNative::create(title, Gtk::FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  if (parent) dialog->set_transient_for(*parent);
  if (!patterns.empty()) {
    auto filter = Gtk::FileFilter::create();
    for (const auto& pattern : patterns) filter->add_pattern(pattern);
    dialog->add_filter(filter);
  }
  run(dialog, std::move(done));
}

void FileChooser::saveFile(Gtk::Window* parent, const Glib::ustring& title, const std::string& suggestedName,
                           Done done) {
  auto dialog = Gtk::FileChooserNative::create(title, Gtk::FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  if (parent) dialog->set_transient_for(*parent);
  dialog->set_do_overwrite_confirmation(true);
  dialog->set_current_name(suggestedName);
  run(dialog, std::move(done));
}

void FileChooser::run(Glib::RefPtr<Gtk::FileChooserNative> dialog, Done done) {
  auto entry = open_.insert(open_.end(), dialog);
  dialog->set_modal(true);
  dialog->signal_response().connect([this, entry, done = std::move(done)](int response) {
    std::optional<std::string> path;
    if (response == Gtk::RESPONSE_ACCEPT) path = (*entry)->get_filename();
    // Dropped after this handler returns, not inside it.
    Glib::signal_idle().connect_once([this, entry] { open_.erase(entry); });
    if (done) done(std::move(path));
  });
  dialog->show();
}

}  // namespace prellix
