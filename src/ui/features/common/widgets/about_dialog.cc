/*
 * Builds the modal about card and runs it as a coroutine: show() keeps the dialog alive in its own
 * frame until closing_ reports that it has closed, and destroys it on the way out. The constructor
 * fills body_ from top to bottom, so the order of the packing calls is the order on screen. It
 * starts reading the package information last, and the answer rewrites version_ in place. A press
 * of the donation button goes through openDonationPage() to opener_, and a failure comes back as a
 * notice through notify_.
 */
#include "features/common/widgets/about_dialog.h"

#include <optional>

#include "features/common/widgets/dialog_frame.h"
#include "features/common/widgets/logo_image.h"
#include "features/common/widgets/modal_dialog.h"
#include "platform/app_plugins.h"
#include "platform/link_opener.h"

namespace prellix {

namespace {

constexpr int kPadding = 24;
constexpr int kLogoSize = 64;

// Packs one centred, wrapping line below what into already holds. The limit of 44 characters keeps
// a long sentence from asking for its full unwrapped width. The label is returned so that a caller
// can still name it or narrow it, as the donation box does.
Gtk::Label& line(Gtk::Box& into, const char* text, const char* styleClass, int marginTop = 0) {
  auto* label = Gtk::make_managed<Gtk::Label>(text);
  label->get_style_context()->add_class(styleClass);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_line_wrap(true);
  label->set_max_width_chars(44);
  label->set_margin_top(marginTop);
  into.pack_start(*label, false, false);
  return *label;
}

}  // namespace

// A payment icon in the accent colour above the label "PayPal".
class SftpAboutDialog::DonationButton : public Gtk::Button {
 public:
  DonationButton() {
    set_name("donation-button");
    get_style_context()->add_class("donation-button");
    set_relief(Gtk::RELIEF_NONE);
    set_halign(Gtk::ALIGN_CENTER);
    auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("emblem-favorite-symbolic", Gtk::ICON_SIZE_BUTTON);
    // The pixel size overrides the symbolic size given with the icon name.
    icon->set_pixel_size(24);
    icon->get_style_context()->add_class("donation-icon");
    auto* label = Gtk::make_managed<Gtk::Label>("PayPal");
    label->get_style_context()->add_class("donation-label");
    inner->pack_start(*icon, false, false);
    inner->pack_start(*label, false, false);
    add(*inner);
    // The button holds a box instead of a label of its own, so its name is given explicitly.
    setTooltipAndName(*this, "PayPal");
  }
};

// Neither parent nor notices may be null, since both are dereferenced at once; only the link
// opener may be missing.
Task<void> SftpAboutDialog::show(Gtk::Window* parent, SnackBarHost* notices) {
  auto dialog = std::make_unique<SftpAboutDialog>(*parent, *notices, AppPlugins::instance().linkOpener(),
                                                  readPackageInfo);
  dialog->present();
  auto closing = dialog->closing_.wait();
  co_await std::move(closing);
}

std::string SftpAboutDialog::versionLine(const std::string& version) {
  return "Versi " + version + " \u2022 " + kReleaseDate;
}

SftpAboutDialog::SftpAboutDialog(Gtk::Window& parent, SnackBarHost& notices, LinkOpener* opener,
                                 PackageInfoReader readInfo)
    : Gtk::Dialog("About SFTP Prellix", parent, true),
      opener_(opener),
      notify_(sigc::track_obj(
          [&notices](const std::string& text) {
            notices.show(text, NoticeTone::accent, kLinkFailedNoticeMs);
          },
          notices)),
      donation_(std::make_unique<DonationButton>()) {
  // The margins are 28 above and 24 at the sides and below, which leaves 400 - 2 * 24 = 352 pixels
  // for the content.
  frameDialog(*this, "about-dialog", body_, kWidth, {kPadding + 4, kPadding, kPadding});

  body_.pack_start(buildLogoTile(), false, false);
  line(body_, "SFTP Prellix", "about-name", 14).set_name("about-name");
  version_.set_name("about-version");
  version_.get_style_context()->add_class("about-version");
  version_.set_text(versionLine("..."));
  version_.set_margin_top(4);
  body_.pack_start(version_, false, false);

  line(body_, "Terimakasih telah memilih SFTP Prellix", "about-text", 20);
  line(body_, "Thank you for choosing SFTP Prellix", "about-translation", 2);
  line(body_,
       "Aplikasi ini dirancang untuk memberikan pengalaman manajemen file SFTP yang modern, cepat, dan aman.",
       "about-text", 12);
  line(body_, "This app is designed to provide a modern, fast, and secure SFTP file management experience.",
       "about-translation", 2);
  body_.pack_start(buildDonationBox(), false, false);
  line(body_, "Salam hangat dari pengembang SFTP Prellix", "about-greeting", 18).set_name("about-greeting");
  line(body_, "Barakallahu fikum (God bless you)", "about-blessing", 2);
  body_.pack_start(buildCloseButton(), false, false);

  closeOnClickOutside(*this);
  // Shows the content only; the window itself appears when show() presents it.
  get_content_area()->show_all();
  close_.grab_focus();
  auto reading = readInfo();
  // The handler writes to version_ through this, so the task belongs to tasks_, a member of the
  // dialog.
  tasks_.spawn(std::move(reading), [this](PackageInfo info) {
    version_.set_text(versionLine(info.version + "+" + info.buildNumber));
  });
}

// Defaulted here because the header only declares DonationButton, and the unique_ptr needs the
// complete type to delete it.
SftpAboutDialog::~SftpAboutDialog() = default;

Gtk::Widget& SftpAboutDialog::buildLogoTile() {
  auto* tile = Gtk::make_managed<Gtk::Box>();
  tile->set_name("about-logo-tile");
  tile->get_style_context()->add_class("round-logo-tile");
  tile->set_halign(Gtk::ALIGN_CENTER);
  auto* logo = Gtk::make_managed<LogoImage>(kLogoSize);
  logo->set_hexpand(true);
  logo->set_vexpand(true);
  tile->pack_start(*logo, true, true);
  return *tile;
}

Gtk::Widget& SftpAboutDialog::buildDonationBox() {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  box->set_name("donation-box");
  box->get_style_context()->add_class("donation-box");
  box->set_margin_top(20);
  // Narrower than the box, so that the lines break into even halves.
  for (Gtk::Label* label :
       {&line(*box, "Pakai software nya lalu bayar se maunya, minimal 1 rupiah", "donation-text"),
        &line(*box, "Use the software then pay as you wish, minimum 1 rupiah", "donation-translation", 2)}) {
    // Replaces the 44 characters set by line(). The braced list is evaluated left to right, so the
    // Indonesian text is packed above its translation.
    label->set_max_width_chars(34);
    label->set_halign(Gtk::ALIGN_CENTER);
  }
  donation_->set_margin_top(10);
  donation_->signal_clicked().connect([this] { openDonationPage(); });
  box->pack_start(*donation_, false, false);
  return *box;
}

Gtk::Widget& SftpAboutDialog::buildCloseButton() {
  close_.set_name("about-close");
  close_.get_style_context()->add_class("accent-button");
  close_.get_style_context()->add_class("about-close");
  close_.set_margin_top(20);
  auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  auto* tutup = Gtk::make_managed<Gtk::Label>("Tutup");
  tutup->get_style_context()->add_class("about-close-label");
  auto* close = Gtk::make_managed<Gtk::Label>("Close");
  close->get_style_context()->add_class("about-close-translation");
  inner->pack_start(*tutup, false, false);
  inner->pack_start(*close, false, false);
  close_.add(*inner);
  setAccessibleName(close_, "Tutup");
  // The response reaches closing_, which hides the dialog and lets show() finish.
  close_.signal_clicked().connect([this] { response(Gtk::RESPONSE_CLOSE); });
  return close_;
}

// A missing opener and a refused address end in the same notice; a successful start shows nothing
// and leaves the card open.
void SftpAboutDialog::openDonationPage() {
  std::string error;
  // The desktop answers at once whether it started a handler for the address.
  if (opener_ && opener_->open(kDonationUrl, error)) return;
  notify_("Gagal membuka link / Failed to open link");
}

}  // namespace prellix
