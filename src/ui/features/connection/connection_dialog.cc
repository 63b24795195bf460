/*
 * Runs the form for a new SSH connection as a modal dialog that a coroutine awaits. Fields feed a
 * command preview and a test login, and only a login that succeeded yields a connection to return.
 * Each edit, change of method or newly loaded key raises a generation counter, so a result that
 * arrives for an older form is dropped. Status changes go through one setter, which redraws the
 * banner and swaps the test button for the connect button. Files are read and logins awaited as
 * tasks, whose callbacks bring the outcome back to the dialog. Every ending, from a button to
 * destruction, completes the same one-time result.
 */
#include "features/connection/connection_dialog.h"

#include <glib.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "async/errors.h"
#include "async/executor.h"
#include "async/glib_handles.h"
#include "features/common/widgets/logo_image.h"
#include "features/common/widgets/max_width_box.h"
#include "features/common/widgets/modal_dialog.h"
#include "features/connection/connection_form.h"
#include "models/display_text.h"
#include "platform/file_chooser.h"
#include "ssh/ssh_client_service.h"
#include "ssh/ssh_timeouts.h"

namespace prellix {

namespace {

// Width asked for and also the limit given to MaxWidthBox, so a long key name or error text wraps
// or is ellipsized instead of widening the window.
constexpr int kDialogWidth = 460;
constexpr int kPadding = 24;
constexpr int kShakeMs = 400;
// Length of one swing as a share of the whole shake, so at 0.4 the easing fits two and a half
// periods into kShakeMs.
constexpr double kShakePeriod = 0.4;
constexpr int kCopiedNoticeMs = 2000;
constexpr int kBadKeyNoticeMs = 4000;
// A private key is a few kilobytes; anything this large is not one, and
// reading it whole would only cost memory.
constexpr std::streamsize kMaxKeyFileBytes = 1 << 20;

const char* kPasswordHint = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// Elastic-in easing: starts with small swings that grow towards the end.
double elasticIn(double t) {
  // The ends are pinned, so a finished shake lands on exactly 1. In between, the power term is the
  // growing amplitude and the sine the swing. At t = 0.6 the amplitude is 2^-4 and the sine -1,
  // giving 0.0625; at t = 0.8 they are 2^-2 and 1, giving -0.25. Values below zero are therefore
  // normal, and shakeOffset() has to cope with them.
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  const double s = kShakePeriod / 4.0;
  const double shifted = t - 1.0;
  return -std::pow(2.0, 10.0 * shifted) * std::sin((shifted - s) * (M_PI * 2.0) / kShakePeriod);
}

// The pixel size overrides the size implied by ICON_SIZE_BUTTON. The image is managed, so the
// caller has to put it into a container, which then owns it.
Gtk::Image* icon(const char* name, int size = 16) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(name, Gtk::ICON_SIZE_BUTTON);
  image->set_pixel_size(size);
  return image;
}

// Blocks on the disk and throws GeneralError on each failure, so it is meant to run through
// readKeyText(), which moves it off the calling thread and turns the exception into a value.
std::string readKeyFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw GeneralError("Cannot open file: " + path);
  std::string text;
  char buffer[16384];
  // The last chunk is usually short: read() then reports failure although bytes arrived, and
  // gcount() is what keeps them from being lost. The following read yields a count of 0 and ends
  // the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, std::size_t(in.gcount()));
    // Checked after each chunk, so at most one chunk beyond the limit is held. A file of exactly
    // 1048576 bytes, 64 full chunks, still passes; one byte more throws.
    if (std::streamsize(text.size()) > kMaxKeyFileBytes)
      throw GeneralError("File is too large to be a private key: " + path);
  }
  // The loop ends the same way at the end of the file and on a device error; only bad() tells them
  // apart, and without it a truncated key would be returned as complete.
  if (in.bad()) throw GeneralError("Cannot read file: " + path);
  // The length is passed explicitly, so a NUL byte inside the text also counts as invalid. An
  // empty file passes here and is left to the key check in takeKeyFile().
  if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr))
    throw GeneralError("File is not valid UTF-8 text: " + path);
  return text;
}

// A test login's failure text, nothing when it succeeded.
Task<std::optional<std::string>> failureOf(Task<void> login) {
  try {
    co_await std::move(login);
  } catch (...) {
    // The exception becomes a plain value here, so the callback in startTest() handles success and
    // failure on one path. The text may be empty and still means failure: callers must test for
    // nullopt, not for an empty string.
    co_return errorText(std::current_exception());
  }
  co_return std::nullopt;
}

// A chosen key file's text, or why it could not be read.
struct KeyRead {
  // Set exactly when the read succeeded; failure has a meaning only while this is nullopt. An
  // empty file gives an empty string, which is a successful read.
  std::optional<std::string> text;
  std::string failure;
};

// Takes path by value because the coroutine can outlive the caller's string. The inner lambda
// copies it once more for the background work.
Task<KeyRead> readKeyText(std::string path) {
  KeyRead read;
  try {
    auto reading = runInBackground([path] { return readKeyFile(path); });
    read.text = co_await std::move(reading);
  } catch (...) {
    read.failure = errorText(std::current_exception());
  }
  co_return read;
}

}  // namespace

// One labelled text input: caption, input and the validator's message under it.
class ConnectionDialog::Field : public Gtk::Box {
 public:
  Field(const std::string& caption, const std::string& hint, bool secret)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 6), secret_(secret) {
    caption_.set_text(caption);
    caption_.set_xalign(0);
    caption_.get_style_context()->add_class("field-caption");
    caption_.set_mnemonic_widget(entry_);
    entry_.set_placeholder_text(hint);
    entry_.set_hexpand(true);
    entry_.set_has_frame(false);
    entry_.set_width_chars(4);
    entry_.get_style_context()->add_class("field-entry");
    // Enter in any field activates the dialog's default button, which refreshButtons() moves
    // between testing and connecting.
    entry_.set_activates_default(true);
    setAccessibleName(entry_, caption);
    input_.get_style_context()->add_class("field-input");
    input_.pack_start(entry_, true, true);
    // Only a secret field packs the reveal button. In the others reveal_ exists but has no parent,
    // so naming it in setName() has no visible effect.
    if (secret_) {
      entry_.set_visibility(false);
      entry_.set_input_purpose(Gtk::INPUT_PURPOSE_PASSWORD);
      reveal_.set_relief(Gtk::RELIEF_NONE);
      // Keeps the keyboard focus in the entry when the button is clicked, so typing can go on
      // after revealing the text.
      reveal_.set_focus_on_click(false);
      reveal_.get_style_context()->add_class("field-icon-button");
      reveal_.set_valign(Gtk::ALIGN_CENTER);
      // Passes the current visibility as the new hidden state, which makes it a toggle: visible
      // text gets hidden and hidden text gets shown.
      reveal_.signal_clicked().connect([this] { setHidden(entry_.get_visibility()); });
      input_.pack_end(reveal_, false, false);
      setHidden(true);
    }
    // The frame is drawn by the surrounding box, since the entry has none of its own, so the box
    // needs a style class that follows the entry's focus. Returning false lets the entry's own
    // focus handling go on.
    entry_.signal_focus_in_event().connect([this](GdkEventFocus*) {
      input_.get_style_context()->add_class("focused");
      return false;
    });
    entry_.signal_focus_out_event().connect([this](GdkEventFocus*) {
      input_.get_style_context()->remove_class("focused");
      return false;
    });
    error_.set_xalign(0);
    error_.get_style_context()->add_class("field-error");
    // Without this the show_all() at the end of buildContent() would reveal an empty message line
    // under each field; setError() alone shows and hides it.
    error_.set_no_show_all(true);
    pack_start(caption_, false, false);
    pack_start(input_, false, false);
    pack_start(error_, false, false);
  }

  Gtk::Entry& entry() { return entry_; }
  // Names the input and its message, for tests and assistive technology.
  void setName(const std::string& name) {
    entry_.set_name(name);
    error_.set_name(name + "-error");
    reveal_.set_name(name + "-reveal");
  }
  std::string text() const { return entry_.get_text(); }
  bool hidden() const { return !entry_.get_visibility(); }

  // A message shows the line and marks the input; nullopt undoes both, so validate() can pass each
  // validator's result straight in, whether or not it found an error.
  void setError(const std::optional<std::string>& message) {
    auto style = input_.get_style_context();
    if (message) {
      error_.set_text(displayText(*message));
      error_.show();
      style->add_class("error");
    } else {
      error_.set_text("");
      error_.hide();
      style->remove_class("error");
    }
  }
  std::string errorText() const {
    // Goes by the label's own visible flag, which setError() controls, so the answer does not
    // depend on whether the dialog is on screen.
    return error_.get_visible() ? std::string(error_.get_text()) : std::string();
  }

  // Keeps three things in step: the entry's visibility, the icon and the accessible name. Icon and
  // name describe what a click will do, not the present state.
  void setHidden(bool hidden) {
    entry_.set_visibility(!hidden);
    reveal_.set_image(*icon(hidden ? "view-reveal-symbolic" : "view-conceal-symbolic"));
    setTooltipAndName(reveal_, hidden ? "Show text" : "Hide text");
  }

 private:
  bool secret_;
  Gtk::Label caption_;
  Gtk::Box input_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Entry entry_;
  Gtk::Button reveal_;
  Gtk::Label error_;
};

// The status banner. It can be drawn shifted sideways, beyond its own
// allocation, as the shake moves it; the shift changes nothing in the layout.
class ConnectionDialog::ShakeBox : public Gtk::Box {
 public:
  // Pixels of room on each side for the shift. shakeOffset() stays within 4, and buildContent()
  // takes this same value out of the side margins, so a larger shift needs a change here first.
  static constexpr int kPlay = 8;

  ShakeBox() : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10) {}

  double shift() const { return shift_; }
  void setShift(double shift) {
    // An unchanged shift needs no redraw; this matters because refreshBanner() sets 0 again on
    // most status changes.
    if (shift == shift_) return;
    shift_ = shift;
    queue_draw();
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    cr->save();
    // Moves the background and the children together, as all of them draw into this context. The
    // save and restore around it keep the offset from leaking into whatever is drawn next.
    cr->translate(shift_, 0);
    const bool handled = Gtk::Box::on_draw(cr);
    cr->restore();
    return handled;
  }
  void on_size_allocate(Gtk::Allocation& allocation) override {
    // The base class has to run first, since it sets the clip that is widened below. GTK would
    // otherwise cut the drawing off at the allocation: a clip of x 16 and width 428 becomes x 8
    // and width 444.
    Gtk::Box::on_size_allocate(allocation);
    Gtk::Allocation clip = get_clip();
    clip.set_x(clip.get_x() - kPlay);
    clip.set_width(clip.get_width() + 2 * kPlay);
    set_clip(clip);
  }

 private:
  double shift_ = 0;
};

// The coroutine frame owns the dialog, so the window lives until the wait below is over and is
// destroyed when the coroutine ends. Both pointers are dereferenced at once and must not be null,
// and ssh must stay alive as long as the dialog, which uses it for test logins.
Task<std::optional<ServerConnection>> ConnectionDialog::show(Gtk::Window* parent, SshClientService* ssh) {
  auto dialog = std::make_unique<ConnectionDialog>(*parent, *ssh);
  dialog->present();
  dialog->configCompletion().load();
  auto completion = dialog->completion_;
  auto waiting = completion.wait();
  auto result = co_await std::move(waiting);
  co_return result;
}

// The order matters: the fields must exist before the config completion, which is given the host
// entry, and before buildContent(), which packs them. The refresh calls come last because they
// touch widgets from all of these.
ConnectionDialog::ConnectionDialog(Gtk::Window& parent, SshClientService& ssh)
    : Gtk::Dialog("New SSH Connection", parent, true), ssh_(ssh), banner_(std::make_unique<ShakeBox>()) {
  set_name("connection-dialog");
  get_style_context()->add_class("prellix-dialog");
  set_resizable(false);
  set_position(Gtk::WIN_POS_CENTER_ON_PARENT);
  property_destroy_with_parent() = true;
  set_skip_taskbar_hint(true);

  host_ = std::make_unique<Field>("Host / IP", "192.168.1.1", false);
  port_ = std::make_unique<Field>("Port", "22", false);
  username_ = std::make_unique<Field>("Username", "root", false);
  password_ = std::make_unique<Field>("Password", kPasswordHint, true);
  passphrase_ =
      std::make_unique<Field>("Passphrase (opsional)", "Kosongkan jika key tidak terproteksi", true);
  host_->setName("host");
  port_->setName("port");
  // Set before the change handlers are connected, so the preset does not count as an edit.
  port_->entry().set_text("22");
  port_->entry().set_input_purpose(Gtk::INPUT_PURPOSE_DIGITS);
  username_->setName("username");
  password_->setName("password");
  passphrase_->setName("passphrase");
  jumpHosts_ = std::make_unique<Field>("Jump hosts", "user@host:port, …", false);
  jumpHosts_->setName("jump-hosts");
  configCompletion_ = std::make_unique<SshConfigCompletion>(
      host_->entry(), ssh.options().sshConfigPath,
      [this](const SshConfigCompletion::Choice& choice) { applyConfigChoice(choice); });

  buildContent();

  // The port takes digits only, typed or pasted: anything else is dropped
  // before it reaches the text.
  port_->entry().signal_insert_text().connect(
      [this](const Glib::ustring& text, int* position) {
        const std::string digits = connection_form::digitsOnly(text);
        // Clean input goes on to the entry's default handler. This is also where the nested
        // insertion below ends up, so it does not recurse any further.
        if (digits == std::string(text)) return;
        // Pasting "2a2" stops this emission and inserts "22" in its place. The position is passed
        // by reference, so the caret ends up behind the digits actually inserted. The handler is
        // connected to run before the default one; afterwards the text would already be in the
        // entry.
        g_signal_stop_emission_by_name(port_->entry().gobj(), "insert-text");
        if (!digits.empty()) port_->entry().insert_text(digits, int(digits.size()), *position);
      },
      false);
  for (Field* field :
       {host_.get(), port_.get(), username_.get(), password_.get(), passphrase_.get(), jumpHosts_.get()})
    field->entry().signal_changed().connect([this] { onEdited(); });

  signal_response().connect([this](int response) {
    // OK counts only with a tested connection at hand. Each other response, including closing the
    // window, ends as a cancel with nullopt.
    if (response == Gtk::RESPONSE_OK && tested_) {
      complete(tested_);
    } else {
      complete(std::nullopt);
    }
  });
  closeOnClickOutside(*this);

  // Brings the widgets in line with the initial state, as no handler has run yet. Focus is taken
  // last so that typing starts in the host field.
  refreshPreview();
  refreshKeyChooser();
  refreshBanner();
  refreshButtons();
  host_->entry().grab_focus();
}

ConnectionDialog::~ConnectionDialog() {
  // The tick callback captures this dialog, so it must not outlive it. startShake() zeroes the id
  // once the callback has ended by itself, which keeps an expired id from being removed here.
  if (shakeTick_) remove_tick_callback(shakeTick_);
  // Whoever waits must not wait forever for a dialog that is gone.
  if (!completed_) {
    completed_ = true;
    completion_.set(std::nullopt);
  }
}

void ConnectionDialog::complete(std::optional<ServerConnection> result) {
  // The first result wins. Hiding the dialog or a second click may lead here again, and the
  // completion must be set only once.
  if (completed_) return;
  completed_ = true;
  hide();
  // Stays the last step: setting the result lets show() go on, and show() destroys this dialog
  // when it finishes.
  completion_.set(std::move(result));
}

void ConnectionDialog::buildContent() {
  auto* area = get_content_area();
  area->set_spacing(0);
  area->set_border_width(0);
  auto* sized = Gtk::make_managed<MaxWidthBox>(kDialogWidth, Gtk::ORIENTATION_VERTICAL);
  sized->set_size_request(kDialogWidth, -1);
  content_.set_margin_top(kPadding);
  content_.set_margin_bottom(kPadding - 4);
  sized->pack_start(content_, true, true);
  overlay_.add(*sized);
  // Notices float above the form in the overlay, so showing one does not move the fields.
  notices_.addTo(overlay_);
  area->pack_start(overlay_, true, true);

  content_.pack_start(buildTitleRow(), false, false);

  auto* hostPort = Gtk::make_managed<Gtk::Grid>();
  hostPort->set_column_spacing(12);
  // Four equal columns, three for the host and one for the port, give a 3:1 split.
  hostPort->set_column_homogeneous(true);
  hostPort->attach(*host_, 0, 0, 3, 1);
  hostPort->attach(*port_, 3, 0, 1, 1);
  content_.pack_start(*hostPort, false, false);
  content_.pack_start(*username_, false, false);
  content_.pack_start(*jumpHosts_, false, false);
  content_.pack_start(buildAuthToggle(), false, false);

  auto* keyPage = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  keyPage->pack_start(buildKeyChooser(), false, false);
  keyPage->pack_start(*passphrase_, false, false);
  auto* note =
      Gtk::make_managed<Gtk::Label>("Format yang didukung: OpenSSH (ed25519, ecdsa, rsa) dan PEM (RSA)");
  note->set_xalign(0);
  note->set_line_wrap(true);
  note->get_style_context()->add_class("field-note");
  keyPage->pack_start(*note, false, false);
  methodStack_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  methodStack_.set_transition_duration(200);
  // With unequal page heights allowed, the dialog is only as tall as the chosen method needs, and
  // the interpolation below animates the change. The page names must match those used in
  // selectMethod().
  methodStack_.set_vhomogeneous(false);
  methodStack_.set_interpolate_size(true);
  methodStack_.add(*password_, "password");
  methodStack_.add(*keyPage, "privateKey");
  auto* agentNote = Gtk::make_managed<Gtk::Label>(
      "Signs in with the keys of the running SSH agent (SSH_AUTH_SOCK), the keys named in ~/.ssh/config "
      "first");
  agentNote->set_name("agent-note");
  agentNote->set_xalign(0);
  agentNote->set_line_wrap(true);
  agentNote->get_style_context()->add_class("field-note");
  methodStack_.add(*agentNote, "agent");
  content_.pack_start(methodStack_, false, false);

  content_.pack_start(buildPreview(), false, false);
  // The banner brings its own space below it, so that it takes none while hidden.
  auto* tail = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  tail->pack_start(buildBanner(), false, false);
  tail->pack_start(buildButtons(), false, false);
  content_.pack_start(*tail, false, false);
  // The side padding is per row, so that the shaking banner has room to
  // move beyond the fields' edges without being cut off.
  for (auto* row : content_.get_children()) {
    row->set_margin_start(kPadding);
    row->set_margin_end(kPadding);
  }
  // Replaces the margin the loop has just set. The tail starts at 24 - 8 = 16 pixels, and the
  // banner and the button row each add 8 again, so they line up with the fields at 24 while the
  // banner has 8 pixels to swing into.
  tail->set_margin_start(kPadding - ShakeBox::kPlay);
  tail->set_margin_end(kPadding - ShakeBox::kPlay);
  tail->get_children().back()->set_margin_start(ShakeBox::kPlay);
  tail->get_children().back()->set_margin_end(ShakeBox::kPlay);
  // Shows all except the widgets marked no_show_all, which are the field errors and the key's
  // clear button.
  area->show_all();
}

Gtk::Widget& ConnectionDialog::buildTitleRow() {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* tile = Gtk::make_managed<Gtk::Box>();
  tile->get_style_context()->add_class("logo-tile");
  tile->set_valign(Gtk::ALIGN_CENTER);
  tile->pack_start(*Gtk::make_managed<LogoImage>(24), false, false);
  auto* title = Gtk::make_managed<Gtk::Label>("New SSH Connection");
  title->set_xalign(0);
  title->get_style_context()->add_class("dialog-title");
  row->pack_start(*tile, false, false);
  row->pack_start(*title, true, true);
  return *row;
}

Gtk::Widget& ConnectionDialog::buildAuthToggle() {
  auto* toggle = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  toggle->get_style_context()->add_class("auth-toggle");
  toggle->set_homogeneous(true);
  auto setUp = [](Gtk::RadioButton& tab, const char* iconName, const char* label, const char* name) {
    // Draws the radio button as a plain toggle without the round indicator, while the group still
    // keeps exactly one tab active.
    tab.set_mode(false);
    tab.set_name(name);
    tab.set_relief(Gtk::RELIEF_NONE);
    tab.get_style_context()->add_class("auth-tab");
    auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    inner->set_halign(Gtk::ALIGN_CENTER);
    inner->pack_start(*icon(iconName, 14), false, false);
    inner->pack_start(*Gtk::make_managed<Gtk::Label>(label), false, false);
    tab.add(*inner);
    setAccessibleName(tab, label);
  };
  setUp(passwordTab_, "system-lock-screen-symbolic", "Password", "method-password");
  setUp(keyTab_, "dialog-password-symbolic", "Private Key", "method-key");
  setUp(agentTab_, "security-high-symbolic", "SSH Agent", "method-agent");
  keyTab_.join_group(passwordTab_);
  agentTab_.join_group(passwordTab_);
  // Done before the handlers below are connected, so selectMethod() does not run for the initial
  // tab and the style class has to be added by hand.
  passwordTab_.set_active(true);
  passwordTab_.get_style_context()->add_class("selected");
  passwordTab_.signal_toggled().connect([this] {
    // One switch emits toggled twice, for the tab left and for the tab entered; the check lets
    // only the entered one through.
    if (passwordTab_.get_active()) selectMethod(SshAuthMethod::password);
  });
  keyTab_.signal_toggled().connect([this] {
    if (keyTab_.get_active()) selectMethod(SshAuthMethod::privateKey);
  });
  agentTab_.signal_toggled().connect([this] {
    if (agentTab_.get_active()) selectMethod(SshAuthMethod::agent);
  });
  toggle->pack_start(passwordTab_, true, true);
  toggle->pack_start(keyTab_, true, true);
  toggle->pack_start(agentTab_, true, true);
  return *toggle;
}

Gtk::Widget& ConnectionDialog::buildKeyChooser() {
  keyChooserBox_.get_style_context()->add_class("key-chooser");
  keyChooserButton_.set_name("key-chooser");
  keyChooserButton_.set_relief(Gtk::RELIEF_NONE);
  keyChooserButton_.get_style_context()->add_class("key-chooser-button");
  auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  keyChooserIcon_.set_pixel_size(16);
  keyChooserLabel_.set_xalign(0);
  keyChooserLabel_.set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
  inner->pack_start(keyChooserIcon_, false, false);
  inner->pack_start(keyChooserLabel_, true, true);
  keyChooserButton_.add(*inner);
  keyChooserButton_.signal_clicked().connect([this] { browseKeyFile(); });
  keyClearButton_.set_name("key-clear");
  keyClearButton_.set_relief(Gtk::RELIEF_NONE);
  keyClearButton_.set_image(*icon("window-close-symbolic", 14));
  keyClearButton_.get_style_context()->add_class("field-icon-button");
  keyClearButton_.set_valign(Gtk::ALIGN_CENTER);
  // Keeps show_all() from revealing the button while no key is chosen; refreshKeyChooser() decides
  // when it appears.
  keyClearButton_.set_no_show_all(true);
  setTooltipAndName(keyClearButton_, "Forget key file");
  keyClearButton_.signal_clicked().connect([this] { clearKeyFile(); });
  keyChooserBox_.pack_start(keyChooserButton_, true, true);
  keyChooserBox_.pack_end(keyClearButton_, false, false);
  return keyChooserBox_;
}

Gtk::Widget& ConnectionDialog::buildPreview() {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  box->get_style_context()->add_class("command-preview");
  // The prompt is a label of its own, so it is part of neither the command text nor the copied
  // text.
  auto* prompt = Gtk::make_managed<Gtk::Label>("$");
  prompt->get_style_context()->add_class("command-prompt");
  previewLabel_.set_name("command-preview");
  previewLabel_.set_xalign(0);
  // A long command is cut at its end instead of stretching the dialog; refreshPreview() puts the
  // full text into the tooltip.
  previewLabel_.set_ellipsize(Pango::ELLIPSIZE_END);
  previewLabel_.set_max_width_chars(30);
  previewLabel_.set_single_line_mode(true);
  previewLabel_.get_style_context()->add_class("command-text");
  copyButton_.set_name("copy-command");
  copyButton_.set_relief(Gtk::RELIEF_NONE);
  copyButton_.set_image(*icon("edit-copy-symbolic", 14));
  copyButton_.get_style_context()->add_class("field-icon-button");
  copyButton_.set_valign(Gtk::ALIGN_CENTER);
  setTooltipAndName(copyButton_, "Copy SSH command");
  copyButton_.signal_clicked().connect([this] { copyCommand(); });
  box->pack_start(*prompt, false, false);
  box->pack_start(previewLabel_, true, true);
  box->pack_end(copyButton_, false, false);
  return *box;
}

Gtk::Widget& ConnectionDialog::buildBanner() {
  bannerRevealer_.set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  bannerRevealer_.set_transition_duration(250);
  banner_->set_name("status-banner");
  banner_->get_style_context()->add_class("status-banner");
  bannerSpinner_.set_size_request(14, 14);
  // The three names are the ones refreshBanner() switches between. Asking a GtkStack for a child
  // name it lacks only logs a warning, so a renamed page would leave the wrong sign showing.
  bannerSign_.add(bannerSpinner_, "testing");
  bannerSign_.add(*icon("object-select-symbolic", 16), "success");
  bannerSign_.add(*icon("dialog-error-symbolic", 16), "failed");
  bannerSign_.set_valign(Gtk::ALIGN_START);
  bannerLabel_.set_name("status-banner-text");
  bannerLabel_.set_xalign(0);
  bannerLabel_.set_line_wrap(true);
  bannerLabel_.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  bannerLabel_.set_max_width_chars(40);
  bannerLabel_.set_selectable(true);
  // Has to follow set_selectable(), which makes a label focusable. The error can still be selected
  // with the mouse, but Tab skips it.
  bannerLabel_.set_can_focus(false);
  // Its name is its text; the description tells assistive technology what it is.
  if (auto accessible = bannerLabel_.get_accessible()) accessible->set_description("Connection test status");
  banner_->pack_start(bannerSign_, false, false);
  banner_->pack_start(bannerLabel_, true, true);
  banner_->set_margin_top(2);
  banner_->set_margin_bottom(14);
  banner_->set_margin_start(ShakeBox::kPlay);
  banner_->set_margin_end(ShakeBox::kPlay);
  bannerRevealer_.add(*banner_);
  return bannerRevealer_;
}

Gtk::Widget& ConnectionDialog::buildButtons() {
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  row->set_margin_top(4);
  cancelButton_.set_name("cancel");
  cancelButton_.get_style_context()->add_class("dialog-cancel");
  // Cancel and Connect both go through response(), so the handler in the constructor is the one
  // place that turns a button into a result.
  cancelButton_.signal_clicked().connect([this] { response(Gtk::RESPONSE_CANCEL); });

  testButton_.set_name("test-connection");
  testButton_.get_style_context()->add_class("accent-button");
  auto* testInner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  testSpinner_.set_size_request(14, 14);
  testSign_.add(*icon("system-search-symbolic", 16), "idle");
  testSign_.add(testSpinner_, "testing");
  testInner->pack_start(testSign_, false, false);
  testInner->pack_start(testLabel_, false, false);
  testButton_.add(*testInner);
  testButton_.set_can_default(true);
  // Calls startTest() directly instead of sending a response, because the dialog has to stay open
  // while the login runs.
  testButton_.signal_clicked().connect([this] { startTest(); });

  connectButton_.set_name("dialog-connect");
  connectButton_.get_style_context()->add_class("success-button");
  auto* connectInner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  connectInner->pack_start(*icon("insert-link-symbolic", 16), false, false);
  connectInner->pack_start(*Gtk::make_managed<Gtk::Label>("Connect"), false, false);
  connectButton_.add(*connectInner);
  connectButton_.set_can_default(true);
  setAccessibleName(connectButton_, "Connect");
  connectButton_.signal_clicked().connect([this] { response(Gtk::RESPONSE_OK); });

  // Test and Connect share one spot, so Connect cannot be reached by mouse before refreshButtons()
  // has seen a successful test.
  actionStack_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_CROSSFADE);
  actionStack_.set_transition_duration(150);
  actionStack_.set_hhomogeneous(false);
  actionStack_.set_interpolate_size(true);
  actionStack_.add(testButton_, "test");
  actionStack_.add(connectButton_, "connect");
  row->pack_start(cancelButton_, false, false);
  row->pack_end(actionStack_, false, false);
  return *row;
}

void ConnectionDialog::applyConfigChoice(const SshConfigCompletion::Choice& choice) {
  // Remembered first, so that the edits below keep it.
  configAlias_ = choice.host.alias;
  configAliasHost_ = choice.host.hostName;
  host_->entry().set_text(choice.host.hostName);
  port_->entry().set_text(std::to_string(choice.host.port));
  username_->entry().set_text(choice.host.user);
  // In an SSH config "none" is the keyword that turns jumping off, not a host name, so it must not
  // reach the field.
  if (!choice.host.proxyJump.empty() && choice.host.proxyJump != "none") {
    jumpHosts_->entry().set_text(choice.host.proxyJump);
  }
  if (choice.keyFile) {
    // Activating the tab runs selectMethod() through its toggled handler. The key itself arrives
    // later, as chooseKeyFile() reads it in the background.
    keyTab_.set_active(true);
    chooseKeyFile(*choice.keyFile);
  }
}

void ConnectionDialog::onEdited() {
  // The alias holds only while the host is the one it stood for. This comes before the
  // ignoreEdits_ check, so a changed host drops the alias even while edits are being ignored.
  // Spaces around the host do not count as a change.
  if (configAlias_ && connection_form::trim(host_->text()) != configAliasHost_) configAlias_.reset();
  if (ignoreEdits_) return;
  resetTest();
  refreshPreview();
}

void ConnectionDialog::resetTest() {
  // Comes before the early return, so the counter moves on each edit. A login started as
  // generation 5 finds 6 when it finishes, and showTestResult() throws its result away; the login
  // itself is not stopped here.
  ++generation_;
  if (status_ == TestStatus::idle) return;
  testError_.reset();
  // Without this, Connect could return a connection that was tested with values no longer in the
  // form.
  tested_.reset();
  setStatus(TestStatus::idle);
}

void ConnectionDialog::selectMethod(SshAuthMethod method) {
  if (method == method_) return;
  method_ = method;
  Gtk::RadioButton& tab = method == SshAuthMethod::privateKey ? keyTab_
                          : method == SshAuthMethod::agent    ? agentTab_
                                                              : passwordTab_;
  // The class is taken off all three tabs, so the code need not know which one was selected
  // before.
  for (Gtk::RadioButton* each : {&passwordTab_, &keyTab_, &agentTab_}) {
    each->get_style_context()->remove_class("selected");
  }
  tab.get_style_context()->add_class("selected");
  methodStack_.set_visible_child(method == SshAuthMethod::privateKey ? "privateKey"
                                 : method == SshAuthMethod::agent    ? "agent"
                                                                     : "password");
  // A test proves only the method it was run with, so switching discards its result.
  resetTest();
  refreshPreview();
}

void ConnectionDialog::setStatus(TestStatus status) {
  // The status is stored first because both refresh methods read it. Callers likewise set
  // testError_ or tested_ before calling, or the banner would show the previous error.
  status_ = status;
  refreshBanner();
  refreshButtons();
}

// Built afresh from the fields on each call, so the preview and the copied text cannot drift
// apart.
std::string ConnectionDialog::commandText() const {
  std::string command = connection_form::sshCommand(host_->text(), port_->text(), username_->text(),
                                                    method_ == SshAuthMethod::privateKey, keyPath_);
  const std::string jumps = jumpHosts_ ? connection_form::trim(jumpHosts_->text()) : "";
  // Index 3 is right behind the word "ssh", which the built command has to start with: "ssh
  // root@example" with the jump host "gate" becomes "ssh -J gate root@example".
  if (!jumps.empty()) command.insert(3, " -J " + jumps);
  return command;
}

void ConnectionDialog::refreshPreview() {
  const std::string command = commandText();
  previewLabel_.set_text(command);
  previewLabel_.set_tooltip_text(command);
}

void ConnectionDialog::refreshKeyChooser() {
  auto style = keyChooserBox_.get_style_context();
  if (keyPath_) {
    keyChooserIcon_.set_from_icon_name("dialog-password-symbolic", Gtk::ICON_SIZE_BUTTON);
    // A key file's name is bytes from the file system.
    keyChooserLabel_.set_text(displayText(connection_form::fileNameOf(*keyPath_)));
    style->add_class("chosen");
    keyClearButton_.show();
  } else {
    keyChooserIcon_.set_from_icon_name("folder-open-symbolic", Gtk::ICON_SIZE_BUTTON);
    keyChooserLabel_.set_text("Browse private key file\u2026");
    style->remove_class("chosen");
    keyClearButton_.hide();
  }
  keyChooserIcon_.set_pixel_size(16);
  // Reads the label, so it has to come after the branches that set its text.
  setAccessibleName(keyChooserButton_, keyChooserLabel_.get_text());
}

std::string ConnectionDialog::bannerText() const {
  return status_ == TestStatus::idle ? std::string() : std::string(bannerLabel_.get_text());
}

void ConnectionDialog::refreshBanner() {
  auto style = banner_->get_style_context();
  // All three classes are cleared first, so two states never style the banner at once.
  for (const char* name : {"banner-testing", "banner-success", "banner-failed"}) style->remove_class(name);
  switch (status_) {
    case TestStatus::idle:
      bannerSpinner_.stop();
      bannerRevealer_.set_reveal_child(false);
      bannerLabel_.set_text("");
      banner_->setShift(0);
      // Returns instead of breaking, because the line after the switch would open the banner
      // again.
      return;
    case TestStatus::testing:
      banner_->setShift(0);
      style->add_class("banner-testing");
      bannerSign_.set_visible_child("testing");
      bannerSpinner_.start();
      bannerLabel_.set_text(connection_form::testingText(host_->text(), port_->text()));
      break;
    case TestStatus::success:
      banner_->setShift(0);
      style->add_class("banner-success");
      bannerSpinner_.stop();
      bannerSign_.set_visible_child("success");
      bannerLabel_.set_text(connection_form::kSuccessText);
      break;
    case TestStatus::failed:
      // Uses the current shake value, so a refresh in the middle of a shake does not make the
      // banner jump back.
      banner_->setShift(shakeOffset());
      style->add_class("banner-failed");
      bannerSpinner_.stop();
      bannerSign_.set_visible_child("failed");
      // The error text comes from outside the dialog and goes through displayText(); a failure
      // without any text gets the fallback.
      bannerLabel_.set_text(testError_ ? displayText(*testError_) : connection_form::kFailedFallbackText);
      break;
  }
  bannerRevealer_.set_reveal_child(true);
}

void ConnectionDialog::refreshButtons() {
  const bool testing = status_ == TestStatus::testing;
  testButton_.set_sensitive(!testing);
  testLabel_.set_text(testing ? "Testing\u2026" : "Test Connection");
  setAccessibleName(testButton_, testLabel_.get_text());
  testSign_.set_visible_child(testing ? "testing" : "idle");
  if (testing) {
    testSpinner_.start();
  } else {
    testSpinner_.stop();
  }
  const bool success = status_ == TestStatus::success;
  actionStack_.set_visible_child(success ? "connect" : "test");
  // After a success Enter connects, since the button takes both the default and the focus. In the
  // other states only the default moves, so a user who goes on typing after a test keeps the
  // cursor in the field.
  if (success) {
    connectButton_.grab_default();
    connectButton_.grab_focus();
  } else {
    testButton_.grab_default();
  }
}

// Checks all three fields before reporting, so every error shows at once, while the focus goes to
// the first bad one. With an empty host and a bad port both are marked and the cursor lands in the
// host.
bool ConnectionDialog::validate() {
  const auto hostError = connection_form::validateRequired(host_->text());
  const auto portError = connection_form::validatePort(port_->text());
  const auto userError = connection_form::validateRequired(username_->text());
  host_->setError(hostError);
  port_->setError(portError);
  username_->setError(userError);
  if (hostError) {
    host_->entry().grab_focus();
  } else if (portError) {
    port_->entry().grab_focus();
  } else if (userError) {
    username_->entry().grab_focus();
  }
  return !hostError && !portError && !userError;
}

void ConnectionDialog::startTest() {
  if (status_ == TestStatus::testing) return;
  if (!validate()) return;
  // Asks for the key's text, not its path, because the login uses the text read when the file was
  // chosen and does not open the file again.
  if (method_ == SshAuthMethod::privateKey && !keyText_) {
    notices_.show("Pilih file private key terlebih dahulu", NoticeTone::warning);
    return;
  }
  // Gives this test its own number, which the callback below carries along for the comparison in
  // showTestResult().
  ++generation_;
  testError_.reset();
  tested_.reset();
  setStatus(TestStatus::testing);

  const std::string host = connection_form::trim(host_->text());
  const int port = connection_form::portOrDefault(port_->text());
  const std::string username = connection_form::trim(username_->text());
  const std::string id = newUuid();
  const std::string passphrase = passphrase_->text();
  // Holds a snapshot of the form. If the login succeeds, this very object, with its new id,
  // becomes the dialog's result, so the caller gets what was tested and not whatever the fields
  // say later.
  ServerConnection candidate(
      id, host, port, username, ServerConnection::defaultDisplayName(username, host), method_,
      method_ == SshAuthMethod::password ? std::optional<std::string>(password_->text()) : std::nullopt,
      keyPath_, passphrase.empty() ? std::nullopt : std::optional<std::string>(passphrase));
  candidate.sshConfigHost = configAlias_;
  const std::string jumps = connection_form::trim(jumpHosts_->text());
  if (!jumps.empty()) candidate.jumpHosts = jumps;
  std::optional<std::string> keyText = method_ == SshAuthMethod::privateKey ? keyText_ : std::nullopt;
  SshTimeouts timeouts;
  timeouts.tcpConnect = std::chrono::seconds(10);
  timeouts.authentication = std::chrono::seconds(10);
  auto login = failureOf(ssh_.testLogin(candidate, std::move(keyText), timeouts));
  // The generation is copied into the callback, as the member may have moved on by the time it
  // runs. The lambda is mutable so that the candidate can be moved out of it.
  tasks_.spawn(std::move(login), [this, generation = generation_, candidate = std::move(candidate)](
                                     std::optional<std::string> failure) mutable {
    showTestResult(generation, std::move(candidate), std::move(failure));
  });
}

void ConnectionDialog::showTestResult(unsigned generation, ServerConnection candidate,
                                      std::optional<std::string> failure) {
  // The form may have changed while the login ran.
  if (generation != generation_) return;
  if (failure) {
    // An empty message is stored as nullopt, which makes refreshBanner() use its fallback text
    // instead of showing a blank banner.
    testError_ = failure->empty() ? std::nullopt : failure;
    setStatus(TestStatus::failed);
    startShake();
  } else {
    // The one place that fills tested_, and the response handler requires it for OK.
    tested_ = std::move(candidate);
    setStatus(TestStatus::success);
  }
}

void ConnectionDialog::startShake() {
  // Zero means that no frame has been seen yet; the first tick stores its own time, so waiting for
  // that frame does not use up part of the shake.
  shakeStart_ = 0;
  shakeValue_ = 0;
  // A shake still running is restarted by the two resets above, so a second callback is not
  // needed.
  if (shakeTick_) return;
  shakeTick_ = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>& clock) {
    const gint64 now = clock->get_frame_time();
    if (shakeStart_ == 0) shakeStart_ = now;
    // Frame times are in microseconds, so the 400 ms shake spans 400000 of them; 200000 after the
    // start, t is 0.5. The cap at 1 makes a late last frame end on the exact final value.
    const double t = std::min(1.0, double(now - shakeStart_) / (kShakeMs * 1000.0));
    shakeValue_ = elasticIn(t);
    // Shifted by (0.5 - fractional part of the value) x 8 pixels, within a
    // fixed 8-pixel play so that the banner keeps its width.
    if (status_ == TestStatus::failed) banner_->setShift(shakeOffset());
    if (t >= 1.0) {
      // Returning false removes the callback, so the id is cleared with it. A stale one would
      // block the next shake and be removed again in the destructor.
      shakeTick_ = 0;
      return false;
    }
    return true;
  });
}

double ConnectionDialog::shakeOffset() const {
  // Subtracting the floor gives a fraction from 0 up to but not including 1, for negative values
  // too, so the result lies above -4 and at most at 4. A value of -0.25 has the fraction 0.75 and
  // shifts by -2; 0.0625 shifts by 3.5.
  return (0.5 - (shakeValue_ - std::floor(shakeValue_))) * 8.0;
}

double ConnectionDialog::bannerShift() const {
  return banner_->shift();
}

void ConnectionDialog::browseKeyFile() {
  // Any file type, one file.
  auto picking = desktopFileChooser().pickedFile(this, "Select SSH Private Key", {});
  tasks_.spawn(std::move(picking), [this](std::optional<std::string> path) {
    // No path, or an empty one, means nothing was picked, and the key chosen earlier stays.
    if (path && !path->empty()) chooseKeyFile(*path);
  });
}

// Shared by the file chooser and the config completion. Returns before the file is read; the path
// is copied into the callback because the caller's string may be gone by then.
void ConnectionDialog::chooseKeyFile(const std::string& path) {
  auto reading = readKeyText(path);
  tasks_.spawn(std::move(reading),
               [this, path](KeyRead read) { takeKeyFile(path, std::move(read.text), read.failure); });
}

void ConnectionDialog::takeKeyFile(const std::string& path, std::optional<std::string> text,
                                   const std::string& failure) {
  // Both rejections leave before anything is stored, so a failed attempt keeps the previous key,
  // its label and the test status as they were.
  if (!text) {
    notices_.show("Gagal membaca file: " + failure, NoticeTone::danger);
    return;
  }
  if (!connection_form::looksLikePrivateKey(*text)) {
    notices_.show("File bukan private key yang valid (harus mengandung \"PRIVATE KEY\")", NoticeTone::danger,
                  kBadKeyNoticeMs);
    return;
  }
  // Path and text are replaced together: the path is shown and goes into the command, the text is
  // what the login uses, and they must come from the same file.
  keyPath_ = path;
  keyText_ = std::move(text);
  resetTest();
  refreshKeyChooser();
  refreshPreview();
}

void ConnectionDialog::clearKeyFile() {
  // Both halves go together. With the text gone, startTest() asks for a file again when the key
  // method is selected.
  keyPath_.reset();
  keyText_.reset();
  refreshKeyChooser();
  refreshPreview();
}

void ConnectionDialog::copyCommand() {
  Gtk::Clipboard::get()->set_text(commandText());
  notices_.show("SSH command copied", NoticeTone::standard, kCopiedNoticeMs);
}

}  // namespace prellix
