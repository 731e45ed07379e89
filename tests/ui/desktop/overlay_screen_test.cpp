/*
 * Drives the recording overlay on a live X display and judges it by the pixels, geometry and
 * commands that come out. The tests open it through QtOverlayWindows with a channel's sender,
 * change it through set_state, push_level or pointer moves, and then poll with wait_until or
 * grab_when, because painting and X events arrive asynchronously. Pointer input goes out through
 * QCursor or through xdotool run by g_session, and the resulting AppCommand values are read from
 * the channel's receiver. g_composited tells which of two environments the process runs in; the
 * first test expects a shape mask just when there is no compositor.
 */
#include <gtest/gtest.h>

#include <QCursor>
#include <QLineEdit>
#include <QWindow>
#include <cmath>

#include "desktop_env.h"
#include "ui/overlay_windows.h"
#include "ui/qt_canvas.h"

namespace mirvo::ui {
namespace {

using namespace testing;

const char* state_name(OverlayState s) {
  // Indexed by the enum's integer value, so the order must match OverlayState; a state added
  // without a name here would read past the end.
  static const char* names[] = {"recording", "transcribing", "writing",
                                "nospeech",  "done",         "failed"};
  return names[static_cast<int>(s)];
}

QString mode() { return g_composited ? QStringLiteral("composited") : QStringLiteral("plain"); }

void click_at(QPoint p) {
  g_session->run(
      {"xdotool", "mousemove", std::to_string(p.x()), std::to_string(p.y()), "click", "1"});
}

// One overlay through all six states and hovered, on a real X server, with screenshots.
TEST(OverlayOnScreen, StatesHoverAndClicks) {
  // xcompmgr comes up asynchronously, so its presence is polled for, while its absence can be
  // asserted at once.
  if (g_composited) {
    ASSERT_TRUE(wait_until([] { return compositing_active(); })) << "xcompmgr did not start";
  } else {
    ASSERT_FALSE(compositing_active());
  }
  Backdrop backdrop;
  backdrop.show();
  // The application the user is typing into; the overlay must never take its focus.
  QLineEdit target;
  target.setGeometry(100, 100, 300, 30);
  target.show();
  target.activateWindow();
  ASSERT_TRUE(wait_until([&] { return QApplication::activeWindow() == &target; }));

  // Parks the pointer away from the overlay's corner so that the state loop below sees it without
  // hover.
  QCursor::setPos(300, 300);
  Channel channel = make_channel();
  QtOverlayWindows windows;
  auto opened = windows.open(channel.sender);
  ASSERT_TRUE(opened);
  // A raw pointer, used here only while `opened` still holds the window.
  RecordingOverlayWidget* overlay = static_cast<QtOverlayWindow*>(opened->get())->widget();
  ASSERT_TRUE(
      wait_until([&] { return overlay->windowHandle() && overlay->windowHandle()->isExposed(); }));
  EXPECT_EQ(overlay->shape_mask(), !g_composited);
  const QRect g = overlay->geometry();
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // 172 is 148 + 24 and 96 is 72 + 24: the window sits 24 px from the right and bottom edges, at
  // (1108, 704) on a 1280x800 screen.
  EXPECT_EQ(g, QRect(screen.width() - 172, screen.height() - 96, 148, 72));

  // A lively level history so the rope shows its swing.
  for (int i = 0; i < 22; ++i) {
    (void)(*opened)->push_level(-48.0f + 44.0f * static_cast<float>(std::fabs(std::sin(i * 0.55))));
  }
  // The grab takes 24 px of screen around the window, so an image point is the window point plus
  // 24: window (74, 5) is image (98, 29).
  const QRect shot = g.adjusted(-24, -24, 24, 24);
  // The loop relies on the states being numbered from zero without gaps, with Failed last.
  for (int s = 0; s <= static_cast<int>(OverlayState::Failed); ++s) {
    const auto state = static_cast<OverlayState>(s);
    (void)(*opened)->set_state(state);
    if (state == OverlayState::Transcribing) {
      for (int i = 0; i < 4; ++i) (void)(*opened)->push_level(std::nullopt);
    }
    const QPoint ring(24 + 74, 24 + 5), corner(24 + 1, 24 + 1), badge(24 + 74, 24 + 2);
    // The same test ends the grab's wait and is asserted afterwards, so the saved screenshot and
    // the failure text describe the same image.
    const auto ring_shown = [&](const QImage& image) {
      return close_colour(image.pixelColor(ring), to_qcolor(view::ring_colour(state)));
    };
    const QImage image = grab_when(shot, ring_shown);
    image.save(screenshot_path(QStringLiteral("overlay-%1-%2").arg(state_name(state), mode())));
    EXPECT_TRUE(ring_shown(image))
        << state_name(state) << " ring " << describe(image.pixelColor(ring));
    EXPECT_TRUE(close_colour(image.pixelColor(badge), to_qcolor(view::kOverlayCream), 12))
        << state_name(state) << " badge " << describe(image.pixelColor(badge));
    // colour_at is given a screen position, hence the window's origin plus (1, 1) against image
    // point (25, 25).
    EXPECT_TRUE(
        close_colour(image.pixelColor(corner), Backdrop::colour_at(g.topLeft() + QPoint(1, 1))))
        << state_name(state) << ": the window's corner must show what is behind it, got "
        << describe(image.pixelColor(corner));
  }

  // The pointer comes over the badge during a recording: the two buttons appear.
  (void)(*opened)->set_state(OverlayState::Recording);
  QCursor::setPos(g.center());
  // The control exists as soon as the hover is handled, but its colours appear with a later paint;
  // the grab below waits for those.
  ASSERT_TRUE(
      wait_until([&] { return overlay->control(view::RecordingControl::Discard) != nullptr; }));
  const QPoint discard_at(24 + 4, 24 + 36), finish_at(24 + 143, 24 + 36);
  QImage hovered = grab_when(shot, [&](const QImage& image) {
    return close_colour(image.pixelColor(discard_at), to_qcolor(view::kDiscardColour)) &&
           close_colour(image.pixelColor(finish_at), to_qcolor(view::kFinishColour));
  });
  hovered.save(screenshot_path(QStringLiteral("overlay-hovered-%1").arg(mode())));
  EXPECT_TRUE(close_colour(hovered.pixelColor(24 + 4, 24 + 36), to_qcolor(view::kDiscardColour)))
      << describe(hovered.pixelColor(24 + 4, 24 + 36));
  EXPECT_TRUE(close_colour(hovered.pixelColor(24 + 143, 24 + 36), to_qcolor(view::kFinishColour)))
      << describe(hovered.pixelColor(24 + 143, 24 + 36));
  // The second point, window (34, 36), lies between the discard button and the badge. Subtracting
  // 24 turns the image point back into a window point before it is placed on the screen.
  for (const QPoint around : {QPoint(24 + 1, 24 + 1), QPoint(24 + 34, 24 + 36)}) {
    EXPECT_TRUE(close_colour(hovered.pixelColor(around),
                             Backdrop::colour_at(g.topLeft() + around - QPoint(24, 24))))
        << "beside the badge and the buttons the screen behind shows, got "
        << describe(hovered.pixelColor(around));
  }

  // Real clicks through the X server send the buttons' commands.
  const QPoint finish = g.topLeft() + QPoint(133, 36);
  click_at(finish);
  // Each poll takes a message off the channel and drops it if it differs, so this proves that the
  // command arrives, not that it comes first.
  ASSERT_TRUE(wait_until(
      [&] { return channel.receiver.try_recv() == AppCommand(cmd::FinishRecording{}); }));
  // The pointer still rests on the button after the click, so the hover colour is due rather than
  // the plain one.
  const QImage under_pointer = grab_when(shot, [&](const QImage& image) {
    return close_colour(image.pixelColor(finish_at), to_qcolor(view::kFinishHoverColour));
  });
  EXPECT_TRUE(close_colour(under_pointer.pixelColor(24 + 143, 24 + 36),
                           to_qcolor(view::kFinishHoverColour)))
      << describe(under_pointer.pixelColor(24 + 143, 24 + 36));
  // 15 mirrors the other button's 133 in the 148 px wide window.
  click_at(g.topLeft() + QPoint(15, 36));
  ASSERT_TRUE(wait_until(
      [&] { return channel.receiver.try_recv() == AppCommand(cmd::CancelRecording{}); }));
  EXPECT_EQ(QApplication::activeWindow(), &target) << "the overlay never activates";
  EXPECT_NE(QApplication::focusWidget(), overlay);

  // Leaving Recording takes the buttons away at once.
  (void)(*opened)->set_state(OverlayState::Transcribing);
  // Checked without waiting: set_state has to remove the controls before it returns.
  EXPECT_EQ(overlay->control(view::RecordingControl::Finish), nullptr);
  opened->reset();
  QCursor::setPos(10, 10);
}

// The pointer travels from the badge to each button the way a mouse moves it, a few pixels
// at a time across the gap between them, and the click acts.
TEST(OverlayOnScreen, PointerMovedFromTheBadgeReachesEachButton) {
  Backdrop backdrop;
  backdrop.show();
  QCursor::setPos(300, 300);
  Channel channel = make_channel();
  QtOverlayWindows windows;
  auto opened = windows.open(channel.sender);
  ASSERT_TRUE(opened);
  RecordingOverlayWidget* overlay = static_cast<QtOverlayWindow*>(opened->get())->widget();
  ASSERT_TRUE(
      wait_until([&] { return overlay->windowHandle() && overlay->windowHandle()->isExposed(); }));
  const QRect g = overlay->geometry();
  // --sync makes xdotool wait until the pointer has really moved, so steps cannot overtake one
  // another.
  const auto move = [](QPoint p) {
    g_session->run(
        {"xdotool", "mousemove", "--sync", std::to_string(p.x()), std::to_string(p.y())});
  };
  struct Case {
    const char* name;
    int button_x;
    AppCommand sent;
  } cases[] = {{"discard", 15, cmd::CancelRecording{}}, {"finish", 133, cmd::FinishRecording{}}};
  // Both cases share one overlay, and set_state is not called: the buttons must come from the
  // state the window opens in.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QPoint centre = g.topLeft() + QPoint(74, 36);
    move(centre + QPoint(0, 30));  // just below the badge, inside the window
    move(centre);
    ASSERT_TRUE(wait_until([&] {
      return overlay->control(view::RecordingControl::Discard) != nullptr;
    })) << "no buttons with the pointer on the badge";
    const int step = c.button_x < 74 ? -3 : 3;
    // The last stop falls just short of button_x: 74, 71, ... 17 for discard and 74, 77, ... 131
    // for finish. Both must already be on the button, since the click follows there.
    for (int x = 74; (step < 0 ? x > c.button_x : x < c.button_x); x += step) {
      move(g.topLeft() + QPoint(x, 36));
      // Each step's crossing and motion events are handled before the next step.
      wait_until([] { return false; }, 10);
      ASSERT_NE(overlay->control(view::RecordingControl::Discard), nullptr)
          << "the buttons went away with the pointer at x = " << x;
    }
    // No coordinates: the click lands where the walk left the pointer, which is the point of the
    // test.
    g_session->run({"xdotool", "click", "1"});
    ASSERT_TRUE(wait_until([&] { return channel.receiver.try_recv() == c.sent; }))
        << "the click did not act";
  }
  move(QPoint(10, 10));
  ASSERT_TRUE(wait_until([&] {
    return overlay->control(view::RecordingControl::Discard) == nullptr;
  })) << "the buttons stay after the pointer left the window";
  opened->reset();
}

}  // namespace
}  // namespace mirvo::ui
