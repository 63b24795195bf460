#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "async/shared_result.h"
#include "async/task.h"
#include "async/task_scope.h"
#include "features/common/widgets/snack_bar_host.h"
#include "features/connection/ssh_config_completion.h"
#include "models/server_connection.h"

namespace prellix {

class SshClientService;

// The modal dialog in which the user enters a new SSH server, tests the login
// and hands the tested server back. It always starts empty.
class ConnectionDialog : public Gtk::Dialog {
 public:
  enum class TestStatus { idle, testing, success, failed };

  // Opens the dialog over parent. Completes with the tested connection when
  // the user presses the dialog's "Connect", with nothing when it is
  // cancelled, closed or dismissed by a click outside it.
  static Task<std::optional<ServerConnection>> show(Gtk::Window* parent, SshClientService* ssh);
  using Gtk::Widget::show;

  ConnectionDialog(Gtk::Window& parent, SshClientService& ssh);
  ~ConnectionDialog() override;

  TestStatus testStatus() const { return status_; }
  // The equivalent OpenSSH command for what the form holds now.
  std::string commandText() const;
  // The banner's text, "" while it is hidden, and its horizontal shift.
  std::string bannerText() const;
  double bannerShift() const;
  const std::optional<ServerConnection>& testedConnection() const { return tested_; }
  SnackBarHost& notices() { return notices_; }
  // The key file as if chosen in the file chooser; public so that tests can
  // skip the desktop's chooser.
  void chooseKeyFile(const std::string& path);
  // The Host aliases of ~/.ssh/config offered by the host field.
  SshConfigCompletion& configCompletion() { return *configCompletion_; }
  // The alias the form was filled from, while the host is still its HostName.
  const std::optional<std::string>& configAlias() const { return configAlias_; }

 private:
  class Field;
  class ShakeBox;

  void buildContent();
  Gtk::Widget& buildTitleRow();
  Gtk::Widget& buildAuthToggle();
  Gtk::Widget& buildKeyChooser();
  Gtk::Widget& buildPreview();
  Gtk::Widget& buildBanner();
  Gtk::Widget& buildButtons();

  void onEdited();
  void applyConfigChoice(const SshConfigCompletion::Choice& choice);
  void resetTest();
  void selectMethod(SshAuthMethod method);
  void setStatus(TestStatus status);
  void refreshPreview();
  void refreshKeyChooser();
  void refreshBanner();
  void refreshButtons();
  bool validate();
  void startTest();
  void startShake();
  double shakeOffset() const;
  void browseKeyFile();
  void clearKeyFile();
  void copyCommand();
  void complete(std::optional<ServerConnection> result);

  void showTestResult(unsigned generation, ServerConnection candidate, std::optional<std::string> failure);
  void takeKeyFile(const std::string& path, std::optional<std::string> text, const std::string& failure);

  SshClientService& ssh_;
  // Declared early, so that it goes after the widgets whose signals spawn into it.
  TaskScope tasks_{"the connection dialog"};
  SharedResult<std::optional<ServerConnection>> completion_;
  bool completed_ = false;

  // State of the form.
  SshAuthMethod method_ = SshAuthMethod::password;
  TestStatus status_ = TestStatus::idle;
  std::optional<std::string> testError_;
  std::optional<ServerConnection> tested_;
  std::optional<std::string> keyPath_;
  std::optional<std::string> keyText_;
  // Raised by every reset, so that a test that finishes after the form
  // changed does not show a result for values no longer there.
  unsigned generation_ = 0;
  bool ignoreEdits_ = false;

  // Shake of the failure banner.
  guint shakeTick_ = 0;
  gint64 shakeStart_ = 0;
  double shakeValue_ = 0;

  Gtk::Overlay overlay_;
  SnackBarHost notices_;
  Gtk::Box content_{Gtk::ORIENTATION_VERTICAL, 14};
  std::unique_ptr<Field> host_;
  std::unique_ptr<Field> port_;
  std::unique_ptr<Field> username_;
  std::unique_ptr<Field> password_;
  std::unique_ptr<Field> passphrase_;
  std::unique_ptr<Field> jumpHosts_;
  std::unique_ptr<SshConfigCompletion> configCompletion_;
  std::optional<std::string> configAlias_;
  std::string configAliasHost_;

  Gtk::RadioButton passwordTab_;
  Gtk::RadioButton keyTab_;
  Gtk::RadioButton agentTab_;
  Gtk::Stack methodStack_;

  Gtk::Box keyChooserBox_{Gtk::ORIENTATION_HORIZONTAL, 0};
  Gtk::Button keyChooserButton_;
  Gtk::Image keyChooserIcon_;
  Gtk::Label keyChooserLabel_;
  Gtk::Button keyClearButton_;

  Gtk::Label previewLabel_;
  Gtk::Button copyButton_;

  Gtk::Revealer bannerRevealer_;
  std::unique_ptr<ShakeBox> banner_;
  Gtk::Stack bannerSign_;
  Gtk::Spinner bannerSpinner_;
  Gtk::Label bannerLabel_;

  Gtk::Button cancelButton_{"Cancel"};
  Gtk::Stack actionStack_;
  Gtk::Button testButton_;
  Gtk::Stack testSign_;
  Gtk::Spinner testSpinner_;
  Gtk::Label testLabel_;
  Gtk::Button connectButton_;
};

}  // namespace prellix
