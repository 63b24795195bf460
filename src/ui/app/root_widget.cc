/*
 * Creates the managed root component and hands it the shell's theme.
 */
#include "app/root_widget.h"

#include "app/sftp_prellix_app.h"

namespace prellix {

Gtk::Widget& buildRootWidget(AppShell& shell) {
  auto* root = Gtk::make_managed<SftpPrellixApp>(&shell.theme());
  root->show();
  return *root;
}

}  // namespace prellix
