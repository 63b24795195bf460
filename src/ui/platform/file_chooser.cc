/*
 * Opens native file choosers without blocking and hands the answer to a callback or an awaiting
 * coroutine. The callback forms set up a dialog and pass it to run(), which keeps it alive, shows
 * it and reports the response. The awaited forms wrap the callback forms, with a shared result
 * carrying the path from the callback to the coroutine.
 */
#include "platform/file_chooser.h"

#include "async/shared_result.h"
#include "platform/app_plugins.h"

namespace prellix {

namespace {

void addFilter(const Glib::RefPtr<Gtk::FileChooserNative>& dialog, const std::vector<std::string>& patterns) {
  // Without patterns no filter is added, so the dialog does not narrow the files.
  if (patterns.empty()) return;
  auto filter = Gtk::FileFilter::create();
  Glib::ustring name;
  for (const auto& pattern : patterns) {
    filter->add_pattern(pattern);
    // The patterns double as the filter's label: "*.json" and "*.txt" read "*.json, *.txt".
    name += (name.empty() ? "" : ", ") + pattern;
  }
  filter->set_name(name);
  dialog->add_filter(filter);
}

}  // namespace

void FileChooser::pickFile(Gtk::Window* parent, const Glib::ustring& title,
                           const std::vector<std::string>& patterns, Done done) {
  auto dialog = Gtk::FileChooserNative::create(title, Gtk::FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  if (parent) dialog->set_transient_for(*parent);
  addFilter(dialog, patterns);
  run(dialog, std::move(done));
}

void FileChooser::saveFile(Gtk::Window* parent, const Glib::ustring& title, const std::string& suggestedName,
                           const std::vector<std::string>& patterns, Done done) {
  auto dialog = Gtk::FileChooserNative::create(title, Gtk::FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
  if (parent) dialog->set_transient_for(*parent);
  dialog->set_do_overwrite_confirmation(true);
  dialog->set_current_name(suggestedName);
  addFilter(dialog, patterns);
  run(dialog, std::move(done));
}

// The title and patterns are taken by value so that the coroutine owns them however long the user
// takes; references could outlive the caller's strings.
Task<std::optional<std::string>> FileChooser::pickedFile(Gtk::Window* parent, Glib::ustring title,
                                                         std::vector<std::string> patterns) {
  SharedResult<std::optional<std::string>> answer;
  // The callback holds its own copy of answer, through which the path reaches the wait below.
  pickFile(parent, title, patterns,
           [answer](std::optional<std::string> path) mutable { answer.set(std::move(path)); });
  auto waiting = answer.wait();
  co_return co_await std::move(waiting);
}

Task<std::optional<std::string>> FileChooser::savePath(Gtk::Window* parent, Glib::ustring title,
                                                       std::string suggestedName,
                                                       std::vector<std::string> patterns) {
  SharedResult<std::optional<std::string>> answer;
  saveFile(parent, title, suggestedName, patterns,
           [answer](std::optional<std::string> path) mutable { answer.set(std::move(path)); });
  auto waiting = answer.wait();
  co_return co_await std::move(waiting);
}

void FileChooser::run(Glib::RefPtr<Gtk::FileChooserNative> dialog, Done done) {
  // The list's reference keeps the dialog alive after this method returns. List iterators stay
  // valid while other entries come and go, so several open choosers can each remove their own.
  auto entry = open_.insert(open_.end(), dialog);
  dialog->set_modal(true);
  // The handler and its idle callback use this and entry, so the FileChooser has to outlive the
  // dialogs it opens.
  dialog->signal_response().connect([this, entry, done = std::move(done)](int response) {
    std::optional<std::string> path;
    // Any other response, such as cancelling or closing the dialog, leaves path empty.
    if (response == Gtk::RESPONSE_ACCEPT) path = (*entry)->get_filename();
    // Dropped after this handler returns, not inside it.
    Glib::signal_idle().connect_once([this, entry] { open_.erase(entry); });
    if (done) done(std::move(path));
  });
  dialog->show();
}

FileChooser& desktopFileChooser() {
  // Looked up on each call, so the fallback also serves before registration and after the plug-ins
  // are cleared.
  if (FileChooser* plugin = AppPlugins::instance().fileChooser()) return *plugin;
  static FileChooser fallback;
  return fallback;
}

}  // namespace prellix
