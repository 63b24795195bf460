#pragma once

#include <gtkmm.h>

#include "async/shared_result.h"
#include "async/task.h"

namespace prellix {

// Completes once when its dialog closes, whichever way: any response (a
// button, a click outside, the window manager's close), being hidden, or
// being destroyed. A response also hides the dialog. Work that ends after the
// dialog closed asks closed() and shows nothing.
class DialogClosing : public sigc::trackable {
 public:
  explicit DialogClosing(Gtk::Dialog& dialog);
  ~DialogClosing();
  DialogClosing(const DialogClosing&) = delete;
  DialogClosing& operator=(const DialogClosing&) = delete;

  bool closed() const { return closed_; }
  // Completes once the dialog has closed.
  Task<bool> wait() const { return result_.wait(); }

 private:
  void close();

  Gtk::Dialog& dialog_;
  SharedResult<bool> result_;
  bool closed_ = false;
};

}  // namespace prellix
