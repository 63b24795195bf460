#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

#include "async/errors.h"
#include "async/task_scope.h"
#include "features/common/widgets/dialog_closing.h"
#include "features/common/widgets/snack_bar_host.h"
#include "platform/package_info.h"

namespace prellix {

class LinkOpener;

// The about card, 400 pixels wide: the logo, the product name, the version
// line, the bilingual thanks and description, the framed donation box with
// its PayPal button, the closing greeting and a full-width "Tutup" button. A
// click outside closes it too.
//
// The version line reads "Versi ... • <date>" until the package information
// has answered, then "Versi <version>+<build> • <date>".
class SftpAboutDialog : public Gtk::Dialog {
 public:
  static constexpr int kWidth = 400;
  static constexpr int kLinkFailedNoticeMs = 2000;
  static constexpr const char* kReleaseDate = "6 Maret 2026";
  static constexpr const char* kDonationUrl = "https://www.paypal.com/paypalme/prellix";

  // Opens the card over parent and completes when it has closed. A failed
  // donation link is reported in notices.
  static Task<void> show(Gtk::Window* parent, SnackBarHost* notices);
  using Gtk::Widget::show;

  // opener may be null (the link opener did not register): the donation
  // button then reports the failure like any other.
  SftpAboutDialog(Gtk::Window& parent, SnackBarHost& notices, LinkOpener* opener, PackageInfoReader readInfo);
  ~SftpAboutDialog() override;

  std::string versionText() const { return version_.get_text(); }
  // The version line for version, or for "..." while it is unknown.
  static std::string versionLine(const std::string& version);

 private:
  class DonationButton;

  Gtk::Widget& buildLogoTile();
  Gtk::Widget& buildDonationBox();
  Gtk::Widget& buildCloseButton();
  void openDonationPage();

  LinkOpener* opener_;
  sigc::slot<void(const std::string&)> notify_;
  // Without an answer about the package, the version line keeps its placeholder.
  TaskScope tasks_{"the about dialog", [](std::exception_ptr error) {
                     g_message("No package information for the about dialog: %s", errorText(error).c_str());
                   }};
  DialogClosing closing_{*this};

  Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Label version_;
  std::unique_ptr<DonationButton> donation_;
  Gtk::Button close_;
};

}  // namespace prellix
