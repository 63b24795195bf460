/*
 * Shows a label coloured by a single tone class, which setLook() swaps only when the tone changes.
 */
#include "features/transfer/transfer_status_chip.h"

namespace prellix {

TransferStatusChip::TransferStatusChip() {
  get_style_context()->add_class("status-chip");
  set_valign(Gtk::ALIGN_CENTER);
}

void TransferStatusChip::setLook(const std::string& text, const std::string& tone) {
  if (get_text() != text) set_text(text);
  if (tone == tone_) return;
  // tone_ still names the old class here; it is empty only until a first tone is set.
  if (!tone_.empty()) get_style_context()->remove_class("tone-" + tone_);
  tone_ = tone;
  get_style_context()->add_class("tone-" + tone_);
}

}  // namespace prellix
