/*
 * Fills the page with the layout, which is built first because the panels are constructed from it.
 */
#include "features/explorer/explorer_page.h"

namespace prellix {

ExplorerPage::ExplorerPage(AppServices& services) : layout_(services), panels_(services, layout_) {
  set_name("explorer-page");
  layout_.set_hexpand(true);
  layout_.set_vexpand(true);
  pack_start(layout_, true, true);
  layout_.show();
}

}  // namespace prellix
