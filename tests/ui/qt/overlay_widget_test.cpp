/*
 * Tests the recording overlay: its hover buttons and their commands, window flags, painted pixels,
 * shape mask and place on the screen. Hovering is simulated with enter and leave events, and the
 * buttons exist only between the two while the state is Recording. The coordinates belong to a
 * window of 148 by 72 with its centre at (74, 36), a button at each side and the round badge
 * between them.
 */
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include "core/view/overlay_model.h"
#include "qt_test_util.h"
#include "ui/overlay_windows.h"
#include "ui/qt_canvas.h"
#include "ui/recording_overlay.h"

namespace mirvo::ui {
namespace {

using testing::received;
using testing::settle;
using view::RecordingControl;

// The events go straight to the widget, so the real pointer's position plays no part.
void hover(QWidget* w, bool inside) {
  if (inside) {
    QEnterEvent enter(QPointF(74, 36), QPointF(74, 36), w->mapToGlobal(QPointF(74, 36)));
    QApplication::sendEvent(w, &enter);
  } else {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(w, &leave);
  }
  settle();
}

// findChild also returns hidden children, so null means that the button does not exist at all.
QAbstractButton* find_control(QWidget* w, const char* id) {
  return w->findChild<QAbstractButton*>(id);
}

TEST(OverlayWidget, ButtonsExistOnlyWhileHoveredInRecordingAndSendTheirCommands) {
  Channel channel = make_channel();
  RecordingOverlayWidget w(channel.sender);
  w.show();
  EXPECT_EQ(w.objectName(), "recording-overlay");
  EXPECT_EQ(find_control(&w, "discard-recording"), nullptr);

  hover(&w, true);
  QAbstractButton* discard = find_control(&w, "discard-recording");
  QAbstractButton* finish = find_control(&w, "finish-recording");
  ASSERT_NE(discard, nullptr);
  ASSERT_NE(finish, nullptr);
  // Both buttons are centred on the window's middle line, 21 + 15 = 36, and the right one ends at
  // the window edge, 118 + 30 = 148.
  EXPECT_EQ(discard->geometry(), QRect(0, 21, 30, 30));
  EXPECT_EQ(finish->geometry(), QRect(118, 21, 30, 30));
  EXPECT_EQ(discard->cursor().shape(), Qt::PointingHandCursor);

  discard->click();
  finish->click();
  EXPECT_EQ(received(channel.receiver),
            (std::vector<AppCommand>{cmd::CancelRecording{}, cmd::FinishRecording{}}));
  EXPECT_EQ(w.model().state(), OverlayState::Recording) << "a click changes nothing by itself";

  hover(&w, false);
  EXPECT_EQ(find_control(&w, "discard-recording"), nullptr) << "removed, not hidden";

  // Leaving Recording removes them and hovering elsewhere brings none.
  hover(&w, true);
  w.set_state(OverlayState::Transcribing);
  settle();
  EXPECT_EQ(find_control(&w, "finish-recording"), nullptr);
  hover(&w, true);
  EXPECT_EQ(find_control(&w, "finish-recording"), nullptr);
  EXPECT_FALSE(w.model().hovered());
  // Leaving Recording cleared the hover flag, so returning to it is not enough: a new enter event
  // has to arrive first.
  w.set_state(OverlayState::Recording);
  EXPECT_EQ(find_control(&w, "finish-recording"), nullptr) << "until the pointer comes over again";
}

TEST(OverlayWidget, WindowNeverTakesFocus) {
  Channel channel = make_channel();
  RecordingOverlayWidget w(channel.sender);
  const Qt::WindowFlags f = w.windowFlags();
  EXPECT_TRUE(f.testFlag(Qt::Tool));
  EXPECT_TRUE(f.testFlag(Qt::FramelessWindowHint));
  EXPECT_TRUE(f.testFlag(Qt::WindowStaysOnTopHint));
  // Refusing focus, showing without activation and the NoFocus policy work together to leave the
  // keyboard with the application the user is typing in.
  EXPECT_TRUE(f.testFlag(Qt::WindowDoesNotAcceptFocus));
  EXPECT_TRUE(w.testAttribute(Qt::WA_ShowWithoutActivating));
  EXPECT_TRUE(w.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_EQ(w.focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(w.size(), QSize(148, 72));
}

TEST(OverlayWidget, PaintsBadgeRingAndDiscInTheStateColours) {
  Channel channel = make_channel();
  RecordingOverlayWidget w(channel.sender);
  w.show();
  // The ink probe sits on the rope's rest line, or on the top of the spinner's arc.
  struct Case {
    OverlayState state;
    view::Rgba ring;
    QPoint ink;
  } cases[] = {{OverlayState::Recording, view::rgba(0x56EFB9FF), {74, 36}},
               {OverlayState::Transcribing, view::rgba(0xE7B45AFF), {75, 26}},
               {OverlayState::Failed, view::rgba(0xEE6F57FF), {74, 36}}};
  for (const auto& c : cases) {
    w.set_state(c.state);
    const QImage image = w.grab().toImage();
    // The probes go down the middle column from the top edge: badge at 2, ring at 5, disc at 10.
    // Exact colours can be expected only where a probe stays clear of blended edges, so a change
    // in the ring's width or position may require moving them.
    EXPECT_EQ(image.pixelColor(74, 2), to_qcolor(view::kOverlayCream)) << "badge";
    EXPECT_EQ(image.pixelColor(74, 5), to_qcolor(c.ring)) << "ring";
    EXPECT_EQ(image.pixelColor(74, 10), to_qcolor(view::kOverlayDark)) << "disc";
    EXPECT_EQ(image.pixelColor(c.ink), to_qcolor(view::kOverlayRope)) << "rope or spinner arc";
    EXPECT_LT(image.pixelColor(1, 1).alpha(), 40) << "corners stay see-through";
  }
}

TEST(OverlayWidget, ShapeMaskKeepsOnlyTheRoundPartsWithoutACompositor) {
  Channel channel = make_channel();
  RecordingOverlayWidget w(channel.sender);
  w.show();
  w.set_shape_mask(true);
  EXPECT_TRUE(w.mask().contains(QPoint(74, 36)));
  // This point is 34 left of and 34 above the centre, about 48 away, so it is outside any circle
  // that fits the height of 72.
  EXPECT_FALSE(w.mask().contains(QPoint(40, 2))) << "badge corner";
  EXPECT_FALSE(w.mask().contains(QPoint(15, 36))) << "no buttons yet";
  hover(&w, true);
  EXPECT_TRUE(w.mask().contains(QPoint(15, 36))) << "discard button";
  EXPECT_TRUE(w.mask().contains(QPoint(133, 36))) << "finish button";
  // The button ends at x = 30 and a badge of radius 36 would start at 38, so x = 34 belongs to
  // neither. A hole there would make the pointer leave the window on its way to the button, and
  // the buttons would vanish.
  EXPECT_TRUE(w.mask().contains(QPoint(34, 36)))
      << "while hovered the gap between badge and button keeps the pointer inside";
  EXPECT_EQ(w.mask().boundingRect(), w.rect()) << "the whole window is the hover area";
  hover(&w, false);
  EXPECT_FALSE(w.mask().contains(QPoint(15, 36))) << "back to the badge alone";
  EXPECT_FALSE(w.mask().contains(QPoint(40, 2)));
  w.set_shape_mask(false);
  // Qt reports an empty region when no mask is set; it does not mean that the window is fully cut
  // away.
  EXPECT_TRUE(w.mask().isEmpty());
}

TEST(OverlayWindows, OpensBottomRightAndReportsAGoneWindow) {
  Channel channel = make_channel();
  QtOverlayWindows windows;
  auto opened = windows.open(channel.sender);
  ASSERT_TRUE(opened);
  auto* handle = static_cast<QtOverlayWindow*>(opened->get());
  RecordingOverlayWidget* widget = handle->widget();
  ASSERT_NE(widget, nullptr);
  EXPECT_TRUE(widget->isVisible());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // QRect::right() is the last pixel inside, hence the + 1. The offsets are the window size plus a
  // margin of 24: 148 + 24 = 172 and 72 + 24 = 96. On a 1920 by 1080 screen at the origin the
  // window starts at (1748, 984).
  EXPECT_EQ(widget->geometry(), QRect(screen.right() + 1 - 172, screen.bottom() + 1 - 96, 148, 72));

  EXPECT_TRUE((*opened)->push_level(-30.0f));
  EXPECT_NEAR(widget->model().levels().back(), 0.2871746f, 1e-6f);
  EXPECT_TRUE((*opened)->set_state(OverlayState::Transcribing));
  EXPECT_TRUE((*opened)->show_again());
  EXPECT_EQ(widget->model().state(), OverlayState::Recording);

  // Deletes the widget while the handle is still held. Later calls must notice this and return
  // false without touching it.
  delete widget;
  EXPECT_FALSE((*opened)->push_level(std::nullopt));
  EXPECT_FALSE((*opened)->set_state(OverlayState::Done));

  // Dropping the handle removes the window.
  auto again = windows.open(channel.sender);
  ASSERT_TRUE(again);
  QPointer<RecordingOverlayWidget> second = static_cast<QtOverlayWindow*>(again->get())->widget();
  again->reset();
  settle();
  EXPECT_TRUE(second.isNull());
}

TEST(OverlayPlacement, PointerOnAScreenEdgeCountsAsInside) {
  QScreen* primary = QGuiApplication::primaryScreen();
  const QRect g = primary->geometry();
  EXPECT_EQ(screen_at(g.topLeft()), primary);
  // The edge one past the last pixel still counts as inside, the next one does not. On a screen
  // 1920 wide starting at 0, x = 1920 finds the screen and x = 1921 finds none, provided no other
  // screen lies there.
  EXPECT_EQ(screen_at(QPoint(g.x() + g.width(), g.y() + g.height())), primary);
  EXPECT_EQ(screen_at(QPoint(g.x() + g.width() + 1, g.y())), nullptr);
  // Outside every screen: the primary screen's corner.
  EXPECT_EQ(overlay_geometry(QPoint(-5000, -5000)),
            QRect(g.x() + g.width() - 172, g.y() + g.height() - 96, 148, 72));
}

}  // namespace
}  // namespace mirvo::ui
