// What the onboarding learns from a real compositor: headless sway offers the virtual
// keyboard the typer uses.
#include <gtest/gtest.h>

#include "platform/linux/permissions.h"
#include "platform/wayland/globals.h"
#include "support/env_guard.h"
#include "wayland_env.h"

namespace mirvo::testing {
namespace {

// The compositor is asked twice here: first straight through its list of globals, then through the
// session permissions that the onboarding uses.
TEST(WaylandProbe, SwayOffersTheVirtualKeyboard) {
  auto globals = linux_backend::compositor_globals();
  ASSERT_TRUE(globals) << globals.error();
  EXPECT_TRUE(linux_backend::offers_virtual_keyboard(*globals));

  // Without a Wayland session type, make_session_permissions() would not ask the compositor what
  // it offers.
  EnvGuard session("XDG_SESSION_TYPE", std::string("wayland"));
  auto permissions = linux_backend::make_session_permissions();
  EXPECT_EQ(permissions->input_mechanisms().typing, TypingMechanism::VirtualKeyboard);
  bool typing_granted = false;
  auto with_help =
      linux_backend::make_session_permissions([&typing_granted](SettingsPane pane, bool granted) {
        if (pane == SettingsPane::Accessibility) typing_granted = granted;
      });
  // Opening the pane runs the help callback with the state of typing; the flag starts false, so a
  // callback that never comes fails too.
  with_help->open_settings_pane(SettingsPane::Accessibility);
  EXPECT_TRUE(typing_granted);
}

// Both names are needed, so either list fails by lacking just one of them.
TEST(WaylandProbe, WithoutTheManagerOrASeatThereIsNoVirtualKeyboard) {
  EXPECT_FALSE(linux_backend::offers_virtual_keyboard({"wl_compositor", "wl_seat"}));
  EXPECT_FALSE(
      linux_backend::offers_virtual_keyboard({"wl_compositor", "zwp_virtual_keyboard_manager_v1"}));
}

}  // namespace
}  // namespace mirvo::testing
