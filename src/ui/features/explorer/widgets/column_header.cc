/*
 * Lays out captions that line up with a file list's columns and can be hidden together.
 */
#include "features/explorer/widgets/column_header.h"

namespace prellix {

ColumnHeader::ColumnHeader(int leadingGap, std::vector<Caption> wideCaptions)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL) {
  set_name("column-header");
  get_style_context()->add_class("column-header");
  gap_.set_size_request(leadingGap, -1);
  pack_start(gap_, false, false);
  name_.set_xalign(0);
  name_.set_margin_start(kNameInset);
  pack_start(name_, true, true);
  for (const auto& caption : wideCaptions) {
    // Inset and label together make up the column: a width of 100 gives a 95-pixel label and a
    // 5-pixel margin, on the right for right-aligned text.
    auto label = std::make_unique<Gtk::Label>(caption.text);
    // The same insets as the cells under the caption.
    label->set_size_request(caption.width - kCellInset, -1);
    label->set_xalign(caption.alignRight ? 1 : 0);
    if (caption.alignRight) {
      label->set_margin_end(kCellInset);
    } else {
      label->set_margin_start(kCellInset);
    }
    pack_start(*label, false, false);
    captions_.push_back(std::move(label));
  }
  show_all();
}

// Hidden labels take no space, so "Name", the expanding child, gets their width.
void ColumnHeader::setWide(bool wide) {
  wide_ = wide;
  for (auto& label : captions_) label->set_visible(wide);
}

// Asks the labels themselves rather than relying on wide_.
std::vector<std::string> ColumnHeader::shownCaptions() const {
  std::vector<std::string> shown{name_.get_text()};
  for (const auto& label : captions_)
    if (label->get_visible()) shown.emplace_back(label->get_text());
  return shown;
}

}  // namespace prellix
