/*
 * Builds modal dialogs and turns their outcome into a value that a coroutine can await. confirm()
 * and askText() each own a PanelDialog in their coroutine frame, show it and suspend until a
 * response completes its shared result. The dialog therefore stays alive, though hidden, until the
 * coroutine ends, which lets askText() read its field after the answer. askFolderName() and
 * askNewName() are layers over askText() that clean up or reject what was typed.
 */
#include "features/explorer/widgets/panel_dialogs.h"

#include <memory>

#include "async/shared_result.h"
#include "features/common/widgets/modal_dialog.h"
#include "features/explorer/files/name_input.h"
#include "models/display_text.h"

namespace prellix::panel_dialogs {

namespace {

// A dialog with a text (or a field) and the two buttons; it completes once.
class PanelDialog : public Gtk::Dialog {
 public:
  // Enter answers with `defaultResponse`.
  PanelDialog(Gtk::Window& parent, const std::string& title, const std::string& confirmLabel,
              const std::string& confirmClass, Gtk::ResponseType defaultResponse)
      : Gtk::Dialog(title, parent, true) {
    set_name("panel-dialog");
    get_style_context()->add_class("prellix-dialog");
    set_resizable(false);
    set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
    set_skip_taskbar_hint(true);
    set_default_size(360, -1);
    get_content_area()->set_border_width(16);
    get_content_area()->set_spacing(12);
    add_button("Cancel", Gtk::RESPONSE_CANCEL);
    auto* ok = add_button(confirmLabel, Gtk::RESPONSE_OK);
    ok->get_style_context()->add_class(confirmClass);
    set_default_response(defaultResponse);
    closeOnClickOutside(*this);
    signal_response().connect([this](int response) {
      hide();
      // Anything but OK, including Escape and a close by the window manager, counts as no. The
      // ready check keeps the first answer when another response follows.
      if (!done_.ready()) done_.set(response == Gtk::RESPONSE_OK);
    });
  }
  // A dialog destroyed unanswered completes as no, so a waiter is not left suspended.
  ~PanelDialog() override {
    if (!done_.ready()) done_.set(false);
  }

  SharedResult<bool> done_;
};

}  // namespace

Task<bool> confirm(Gtk::Window& parent, Confirm what) {
  // What a confirmation guards is not undone: Enter, pressed by habit or
  // meant for the list, cancels; the confirm button needs a click or Tab.
  auto dialog = std::make_unique<PanelDialog>(parent, what.title, what.confirmLabel, what.confirmClass,
                                              Gtk::RESPONSE_CANCEL);
  auto* text = Gtk::make_managed<Gtk::Label>(what.text);
  text->set_line_wrap(true);
  text->set_max_width_chars(48);
  text->set_xalign(0);
  dialog->get_content_area()->pack_start(*text, false, false);
  dialog->show_all();
  dialog->present();
  // The wait goes through a copy of done_, while the response handler completes the dialog's own;
  // the two have to share one result.
  auto done = dialog->done_;
  auto waiting = done.wait();
  const bool yes = co_await std::move(waiting);
  co_return yes;
}

Task<std::optional<std::string>> askText(Gtk::Window& parent, Prompt what) {
  auto dialog = std::make_unique<PanelDialog>(parent, what.title, what.confirmLabel, what.confirmClass,
                                              Gtk::RESPONSE_OK);
  auto* field = Gtk::make_managed<Gtk::Entry>();
  field->set_name("dialog-field");
  field->set_text(what.initialText);
  field->set_placeholder_text(what.hint);
  // Enter in the field triggers the default response, which is OK for this dialog.
  field->set_activates_default(true);
  field->get_accessible()->set_name(what.hint);
  dialog->get_content_area()->pack_start(*field, false, false);
  dialog->show_all();
  dialog->present();
  field->grab_focus();
  // Comes after grab_focus(), which selects the whole text of an entry and would undo a partial
  // selection. With "notes.txt" and selected = 5, "notes" is marked and typing keeps ".txt".
  if (what.selected) field->select_region(0, int(*what.selected));
  auto done = dialog->done_;
  auto waiting = done.wait();
  const bool yes = co_await std::move(waiting);
  if (!yes) co_return std::nullopt;
  co_return std::string(field->get_text());
}

Task<std::optional<std::string>> askFolderName(Gtk::Window& parent, std::string confirmClass) {
  auto asking = askText(parent, {"New Folder", "", "Folder name", "Create", std::move(confirmClass)});
  const auto typed = co_await std::move(asking);
  if (!typed) co_return std::nullopt;
  std::string name = name_input::trimmed(*typed);
  // A name of nothing but blanks is treated like Cancel, so the caller sees one kind of "no name".
  if (name.empty()) co_return std::nullopt;
  co_return name;
}

Task<std::optional<std::string>> askNewName(Gtk::Window& parent, std::string currentName, bool isFolder,
                                            std::string confirmClass) {
  // The field shows the display form of the name, so the stem length is measured on that same
  // string.
  const std::string shown = displayText(currentName);
  auto asking = askText(parent, {"Rename", shown, "New name", "Rename", std::move(confirmClass),
                                 name_input::stemLength(shown, isFolder)});
  const auto typed = co_await std::move(asking);
  if (!typed) co_return std::nullopt;
  // The typed text is compared with the raw current name and not with the form shown.
  co_return name_input::renameTo(*typed, currentName);
}

}  // namespace prellix::panel_dialogs
