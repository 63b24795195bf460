/*
 * Answers a login's questions by opening the matching dialog over a window picked at the moment of
 * asking, and passes the dialog's result on unchanged.
 */
#include "features/connection/login_prompt_dialogs.h"

#include <gtkmm.h>

#include "features/connection/host_key_dialog.h"
#include "features/connection/sign_in_prompt_dialog.h"

namespace prellix {

Gtk::Window* LoginPromptDialogs::currentWindow() {
  // The focused window first (the connection dialog during its test), so the
  // question stands above whatever asked it.
  Gtk::Window* fallback = nullptr;
  for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
    // GTK lists menus and tooltips as toplevels too; the window type keeps them from becoming a
    // dialog's parent.
    if (!window->get_visible() || window->get_window_type() != Gtk::WINDOW_TOPLEVEL) continue;
    if (window->is_active()) return window;
    if (!fallback && !window->get_transient_for()) fallback = window;
  }
  // With no active window this is the first visible one that is not itself transient for another,
  // or null, which both dialogs accept as having no parent.
  return fallback;
}

Task<bool> LoginPromptDialogs::confirmHostKey(HostKeyQuestion question) {
  auto asking = HostKeyDialog::ask(currentWindow(), std::move(question));
  co_return co_await std::move(asking);
}

Task<std::optional<std::vector<std::string>>> LoginPromptDialogs::answerPrompts(PromptRound round) {
  auto asking = SignInPromptDialog::ask(currentWindow(), std::move(round));
  co_return co_await std::move(asking);
}

}  // namespace prellix
