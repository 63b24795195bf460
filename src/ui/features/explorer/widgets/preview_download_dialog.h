#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>

namespace prellix {

// The modal card shown while a remote file comes down for preview: a spinner, "Downloading for
// preview...", the bytes received of the total, and "Cancel". A click outside or Escape does not close it.
class PreviewDownloadDialog : public Gtk::Dialog {
 public:
  PreviewDownloadDialog(Gtk::Window& parent, std::function<void()> onCancel);
  ~PreviewDownloadDialog() override;
  PreviewDownloadDialog(const PreviewDownloadDialog&) = delete;
  PreviewDownloadDialog& operator=(const PreviewDownloadDialog&) = delete;

  // total 0: unknown.
  void setProgress(std::uint64_t received, std::uint64_t total);
  std::string progressText() const { return progress_.get_text(); }
  Gtk::Button& cancelButton() { return cancel_; }

 private:
  Gtk::Box card_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Spinner spinner_;
  Gtk::Label text_{"Downloading for preview..."};
  Gtk::ProgressBar bar_;
  Gtk::Label progress_;
  Gtk::Button cancel_{"Cancel"};
};

}  // namespace prellix
