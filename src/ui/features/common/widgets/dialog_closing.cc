#include "features/common/widgets/dialog_closing.h"

namespace prellix {

DialogClosing::DialogClosing(Gtk::Dialog& dialog) : dialog_(dialog) {
  // Member functions of a trackable: the connections end with this object,
  // before the dialog's own destruction emits anything.
  dialog.signal_response().connect(sigc::hide(sigc::mem_fun(*this, &DialogClosing::close)));
  dialog.signal_hide().connect(sigc::mem_fun(*this, &DialogClosing::close));
}

DialogClosing::~DialogClosing() {
  // Whoever waits must not wait forever for a dialog that is gone.
  if (!closed_) {
    closed_ = true;
    result_.set(true);
  }
}

void DialogClosing::close() {
  if (closed_) return;
  closed_ = true;
  dialog_.hide();
  result_.set(true);
}

}  // namespace prellix
