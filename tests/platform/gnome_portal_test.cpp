// The desktop portals of a real GNOME desktop (mutter 43 without a screen, GNOME's portal
// back end 43), as far as they go without a person: the app's portal code runs as the
// desktop's user (kde_portal_probe, which is not tied to KDE), a Qt text field on mutter shows
// what arrives, and mutter's own remote desktop interface presses keys as the user would
// (gnome_mutter_keys) — the same interface GNOME's portal types through.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/gnome_desktop.h"
#include "support/wait_until.h"
#include "typing_target.h"

namespace mirvo::testing {
namespace {

using namespace std::chrono_literals;

const std::string kSample = "Olá, você já está aí? Ação, pão e maçã.";

class GnomePortals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { start_desktop({}); }
  static void start_desktop(const GnomeDesktopOptions& options) {
    if (auto started = GnomeDesktop::start(options)) {
      desktop = new GnomeDesktop(std::move(*started));
    }
  }
  static void TearDownTestSuite() {
    delete desktop;
    desktop = nullptr;
  }
  void SetUp() override { ASSERT_NE(desktop, nullptr) << GnomeDesktop::start_error(); }

  // `program` as the desktop's user with `args`; its log lines go to the test's standard
  // error.
  static ChildProcess as_user(const std::string& program, const std::vector<std::string>& args,
                              bool input = false) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options;
    options.err = Output::inherit;
    options.input_pipe = input;
    return ChildProcess(desktop->user_command(argv), options);
  }
  static ChildProcess probe(const std::vector<std::string>& args) {
    return as_user(MIRVO_KDE_PORTAL_PROBE, args);
  }

  // The child's next line.
  static std::string line(ChildProcess& child) {
    return child.read_line(30s).value_or("(nothing; desktop:" + desktop->logs() + ")");
  }

  // A Qt text field on mutter, focused, as a Wayland client, in the locale the app's session
  // would give it (C.UTF-8, whose compose table is en_US.UTF-8's).
  static std::optional<TypingTarget> open_field() {
    Environment environment = desktop->client_environment();
    environment.set["QT_QPA_PLATFORM"] = "wayland";
    environment.set["LANG"] = "C.UTF-8";
    return TypingTarget::open(environment);
  }

  // Keys pressed through mutter's remote desktop interface, one keysym each (hex).
  static std::optional<ChildProcess> mutter_keys() {
    ChildProcess keys = as_user(MIRVO_GNOME_MUTTER_KEYS, {}, true);
    if (keys.read_line(30s) != "ready") return std::nullopt;
    return keys;
  }
  static bool press(ChildProcess& keys, const std::vector<std::string>& keysyms) {
    for (const auto& keysym : keysyms) {
      if (!keys.send_line(keysym) || keys.read_line(10s) != "pressed") return false;
    }
    return true;
  }

  static GnomeDesktop* desktop;
};

GnomeDesktop* GnomePortals::desktop = nullptr;

// GNOME 43 has no global shortcut portal: the app learns it at once and says so (it then
// takes keys from evdev or a custom shortcut of the desktop calling `mirvo trigger`).
TEST_F(GnomePortals, TheGlobalShortcutPortalIsUnavailable) {
  auto bound = probe({"shortcuts", "0"});
  EXPECT_EQ(line(bound), "state unavailable");
  EXPECT_EQ(line(bound), "trigger ");
  EXPECT_EQ(bound.wait(30s), 1);
}

// GNOME asks the user at every remote desktop session (its portal 43 gives no restore token):
// Start shows the desktop's dialog. The app's typer does not wait for the answer: the text
// fails at once, nothing of it is typed (the application puts it on the clipboard), and the
// session ends with the typer.
TEST_F(GnomePortals, TypingFailsAtOnceWhileTheDesktopAsksTheUser) {
  auto field = open_field();
  ASSERT_TRUE(field.has_value()) << desktop->logs();

  auto typed = probe({"type", kSample});
  EXPECT_EQ(line(typed), "mechanism the remote desktop portal");
  EXPECT_EQ(line(typed),
            "failed RemoteDesktop portal: the desktop is still asking whether the app may type; "
            "the text was not typed after 0 bytes");
  EXPECT_EQ(typed.wait(30s), 1);
  EXPECT_TRUE(wait_until(
      [] {
        return desktop->log("portal").find("remote desktop session owned by") !=
                   std::string::npos &&
               desktop->log("portal").find("' closed") != std::string::npos;
      },
      20s))
      << desktop->log("portal");
  EXPECT_EQ(field->content(), "");
}

}  // namespace
}  // namespace mirvo::testing
