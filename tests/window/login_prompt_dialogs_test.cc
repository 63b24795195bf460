// The login's questions as the user sees them: the host-key dialog (first
// contact and changed key) and one round of sign-in prompts.

#include "features/connection/login_prompt_dialogs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_theme.h"
#include "features/common/widgets/window_style.h"
#include "features/connection/host_key_dialog.h"
#include "features/connection/sign_in_prompt_dialog.h"
#include "ssh/ssh_client_service.h"
#include "support/contrast.h"
#include "support/main_loop.h"
#include "support/sshd_fixture.h"
#include "window_fixture.h"

namespace prellix {
namespace {

using test::find;
using test::settle;

// Only a changed key has earlier fingerprints and the file that holds them, so for first contact
// both fields stay as HostKeyQuestion sets them.
HostKeyQuestion question(HostKeyQuestion::Kind kind) {
  HostKeyQuestion q;
  q.kind = kind;
  q.host = "files.example.org";
  q.port = 2222;
  q.keyType = "ssh-ed25519";
  q.fingerprint = "SHA256:+DiY3wvvV6TuJJhbpZisF/zLDA0zPMSvHdkr4UvCOqU";
  if (kind == HostKeyQuestion::Kind::changed) {
    q.recordedFingerprints = {"ssh-ed25519 SHA256:oldoldoldoldoldoldoldoldoldoldoldoldoldoldo"};
    q.recordedIn = "/home/alice/.ssh/known_hosts";
  }
  return q;
}

TEST(HostKeyDialogTest, FirstContactShowsTypeAndFingerprintAndTrustsOnlyWhenAsked) {
  // The three ways out of the dialog: the accept button, the cancel button and the window's close
  // button. An answered dialog is finished, so each response gets a new one.
  for (const int response :
       {int(Gtk::RESPONSE_ACCEPT), int(Gtk::RESPONSE_CANCEL), int(Gtk::RESPONSE_DELETE_EVENT)}) {
    HostKeyDialog dialog(nullptr, question(HostKeyQuestion::Kind::firstContact));
    dialog.show();
    settle();
    EXPECT_EQ(find<Gtk::Label>(dialog, "host-key-fingerprint").get_text(),
              "ssh-ed25519 SHA256:+DiY3wvvV6TuJJhbpZisF/zLDA0zPMSvHdkr4UvCOqU");
    // Only the address is looked for, so the wording around it can change freely. The port has to
    // be part of it.
    EXPECT_NE(find<Gtk::Label>(dialog, "host-key-heading").get_text().raw().find("files.example.org:2222"),
              std::string::npos);
    EXPECT_TRUE(find<Gtk::Button>(dialog, "host-key-cancel").has_default()) << "Enter never trusts";
    // Taken before the response, and checked without running the main loop in between: the dialog
    // has to settle its answer inside the response handler itself.
    auto completion = dialog.completion();
    dialog.response(response);
    ASSERT_TRUE(completion.ready());
    // True for the accept response only; closing the window counts as a refusal, just like Cancel.
    EXPECT_EQ(test::runTask(completion.wait()), response == Gtk::RESPONSE_ACCEPT);
  }
}

TEST(HostKeyDialogTest, ChangedKeyIsReplacedOnlyAfterADeliberateConfirmation) {
  HostKeyDialog dialog(nullptr, question(HostKeyQuestion::Kind::changed));
  dialog.show();
  settle();
  auto& accept = find<Gtk::Button>(dialog, "host-key-accept");
  auto& checked = find<Gtk::CheckButton>(dialog, "host-key-checked");
  EXPECT_EQ(accept.get_label(), "Replace stored key");
  // The button starts locked, and the steps below show that it follows the tick box both ways: a
  // tick unlocks it and clearing the tick locks it again.
  EXPECT_FALSE(accept.get_sensitive());
  EXPECT_NE(find<Gtk::Label>(dialog, "host-key-explanation").get_text().raw().find("intercepting"),
            std::string::npos);
  EXPECT_NE(
      find<Gtk::Label>(dialog, "host-key-recorded").get_text().raw().find("/home/alice/.ssh/known_hosts"),
      std::string::npos);
  checked.set_active(true);
  EXPECT_TRUE(accept.get_sensitive());
  checked.set_active(false);
  EXPECT_FALSE(accept.get_sensitive());
  checked.set_active(true);
  auto completion = dialog.completion();
  // Goes through the button itself rather than dialog.response(), so the link from button to
  // answer is tested too.
  accept.clicked();
  EXPECT_TRUE(test::runTask(completion.wait()));
}

// The dialog's stock buttons follow the theme in effect: dark buttons with
// light text in the dark theme, light ones with dark text in the light theme.
TEST(HostKeyDialogTest, StockButtonsFollowTheTheme) {
  AppTheme theme;
  // The theme is set before the dialog is built, and each brightness gets its own dialog, so no
  // styling carries over from the pass before.
  for (const auto brightness : {Brightness::dark, Brightness::light}) {
    const bool dark = brightness == Brightness::dark;
    test::useTheme(theme, brightness);
    HostKeyDialog dialog(nullptr, question(HostKeyQuestion::Kind::firstContact));
    dialog.show();
    settle();
    // The checks below read drawn pixels, so the dialog gets more time to finish drawing than
    // settle() allows.
    test::pump(300);
    test::snapshot(dialog, dark ? "host_key_dialog_dark" : "host_key_dialog_light");
    for (const char* name : {"host-key-cancel", "host-key-accept"}) {
      auto& button = find<Gtk::Button>(dialog, name);
      // Inside the button's frame, beside its label.
      const Color face = test::pixelOf(button, 6, button.get_allocated_height() / 2);
      // The limits leave a wide gap on purpose: a mid-grey face with luminance 0.3 fails in both
      // themes.
      if (dark) {
        EXPECT_LT(test::luminance(face), 0.1) << name << " " << face.css();
      } else {
        EXPECT_GT(test::luminance(face), 0.6) << name << " " << face.css();
      }
      // The button's child must be the label itself. A button that wraps its label in a box, for
      // example to add an icon, stops the test here.
      auto* label = dynamic_cast<Gtk::Label*>(button.get_child());
      ASSERT_NE(label, nullptr) << name;
      const auto text = label->get_style_context()->get_color(label->get_state_flags());
      // A face of the right brightness can still carry unreadable text, so the text is measured
      // against the pixel actually drawn behind it.
      EXPECT_GE(test::contrast(text, face), 4.5) << name << (dark ? " dark" : " light");
    }
  }
  // WindowStyle::apply is not tied to the local theme object, so the dark look is put back for the
  // tests that follow.
  test::useTheme(theme, Brightness::dark);
}

TEST(LoginPromptDialogsTest, ALoginAsksThroughTheDialogAndWaitsForTheAnswer) {
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char templ[] = "/tmp/prellix-prompts-XXXXXX";
  const std::string dir = mkdtemp(templ);
  SshClientOptions options;
  // The folder is new, so no host key is recorded and the login has to ask about the server's key.
  options.knownHostsPath = dir + "/known_hosts";
  options.prompter = std::make_shared<LoginPromptDialogs>();
  SshClientService ssh(options);
  test::SshdFixture& sshd = test::SshdFixture::shared();
  ServerConnection server("s", sshd.host(), sshd.port(), sshd.keyUser(), std::nullopt,
                          SshAuthMethod::privateKey, std::nullopt, sshd.keyPath(test::TestKey::ed25519));
  // Empty while the login runs, "" once it has succeeded, and the error's text if it failed.
  auto done = std::make_shared<std::optional<std::string>>();
  // The lambda captures nothing: it is gone after this statement while the coroutine may still be
  // suspended, and only parameters are copied into the coroutine's frame. The service goes in as a
  // plain pointer, so it has to outlive the task.
  spawn([](SshClientService* ssh, ServerConnection server,
           std::shared_ptr<std::optional<std::string>> done) -> Task<void> {
    try {
      auto login = ssh->testLogin(server, std::nullopt, SshTimeouts{});
      co_await std::move(login);
      *done = "";
    } catch (const std::exception& error) {
      *done = error.what();
    }
  }(&ssh, server, done));
  HostKeyDialog* asking = nullptr;
  // The prompter opens the dialog itself and the test holds no reference to it, so it is picked
  // out of the application's top-level windows by type.
  test::pumpUntil([&] {
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
      if (auto* dialog = dynamic_cast<HostKeyDialog*>(window); dialog && dialog->get_visible())
        asking = dialog;
    }
    return asking != nullptr;
  });
  EXPECT_FALSE(done->has_value()) << "the login waits for the answer";
  find<Gtk::Button>(*asking, "host-key-accept").clicked();
  // Success and failure both set the value, so the wait ends either way and the next check prints
  // the error's text.
  test::pumpUntil([&] { return done->has_value(); });
  EXPECT_EQ(**done, "");
  // With an error code, remove_all reports a failed clean-up there instead of throwing, so it
  // cannot fail the test.
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

TEST(SignInPromptDialogTest, ShowsTheRoundAndReturnsTheAnswersInOrder) {
  PromptRound round;
  round.host = "files.example.org";
  round.username = "alice";
  round.name = "Two-step sign-in";
  round.instruction = "Use the code from your phone.";
  // The flag says whether the typed text may be seen: true gives a readable entry, false a hidden
  // one.
  round.prompts = {{"Account: ", true}, {"Verification code: ", false}};
  SignInPromptDialog dialog(nullptr, round);
  dialog.show();
  settle();
  EXPECT_EQ(find<Gtk::Label>(dialog, "sign-in-heading").get_text(), "Two-step sign-in");
  EXPECT_EQ(find<Gtk::Label>(dialog, "sign-in-instruction").get_text(), "Use the code from your phone.");
  // Entries are named after the prompt's position, counted from 0, so the second prompt is
  // answered in sign-in-answer-1.
  auto& account = find<Gtk::Entry>(dialog, "sign-in-answer-0");
  auto& code = find<Gtk::Entry>(dialog, "sign-in-answer-1");
  EXPECT_TRUE(account.get_visibility());
  EXPECT_FALSE(code.get_visibility()) << "the server asked for a hidden answer";
  account.set_text("alice");
  code.set_text("123456");
  auto completion = dialog.completion();
  code.activate();  // Enter answers the round
  settle();
  const auto answers = test::runTask(completion.wait());
  ASSERT_TRUE(answers);
  EXPECT_EQ(*answers, (std::vector<std::string>{"alice", "123456"}));
  EXPECT_EQ(code.get_text(), "") << "secrets do not stay in the entries";

  // Cancelling gives no value at all, which a caller can tell apart from a round answered with
  // empty strings. This dialog is never shown, and its response still completes it.
  SignInPromptDialog cancelled(nullptr, round);
  auto none = cancelled.completion();
  cancelled.response(Gtk::RESPONSE_CANCEL);
  EXPECT_FALSE(test::runTask(none.wait()));
}

}  // namespace
}  // namespace prellix
