// The clipboard held as the X11 CLIPBOARD selection, on the private Xvfb: another X client
// reads it as any application does (ConvertSelection, then the property), and takes it over.
#include "platform/x11/selection_clipboard.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/wait_until.h"

namespace mirvo::testing {
namespace {

using namespace std::chrono_literals;
using linux_backend::SelectionClipboard;

// Another X client of the display, with a window of its own.
class XClient {
 public:
  XClient() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_.get()) != 0) return;
    xcb_connection_t* c = connection_.get();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    window_ = xcb_generate_id(c);
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    clipboard_ = atom("CLIPBOARD");
    property_ = atom("READ_HERE");
  }

  bool connected() const { return window_ != XCB_NONE; }

  xcb_atom_t atom(const std::string& name) {
    xcb_connection_t* c = connection_.get();
    auto* answer = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr);
    const xcb_atom_t atom = answer ? answer->atom : XCB_NONE;
    std::free(answer);
    return atom;
  }

  // The clipboard's `target` as an application reads it; none when the owner refused it (or
  // there is none) or did not answer within 5 s.
  std::optional<std::string> read(const std::string& target) {
    xcb_connection_t* c = connection_.get();
    xcb_convert_selection(c, window_, clipboard_, atom(target), property_, XCB_CURRENT_TIME);
    xcb_flush(c);
    const auto give_up = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      xcb_generic_event_t* event = xcb_poll_for_event(c);
      if (!event) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            give_up - std::chrono::steady_clock::now());
        if (left.count() <= 0 || xcb_connection_has_error(c) != 0) return std::nullopt;
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left.count()) + 1);
        continue;
      }
      // Asked itself: it owns the clipboard and serves nothing.
      const bool asked = (event->response_type & 0x7f) == XCB_SELECTION_REQUEST;
      const bool notify = (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
      const xcb_atom_t property =
          notify ? reinterpret_cast<xcb_selection_notify_event_t*>(event)->property : XCB_NONE;
      std::free(event);
      if (asked) return std::nullopt;
      if (!notify) continue;
      if (property == XCB_NONE) return std::nullopt;
      auto* value = xcb_get_property_reply(
          c, xcb_get_property(c, 1, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 24),
          nullptr);
      if (!value) return std::nullopt;
      std::string bytes(static_cast<const char*>(xcb_get_property_value(value)),
                        static_cast<std::size_t>(xcb_get_property_value_length(value)));
      std::free(value);
      return bytes;
    }
  }

  // The targets the clipboard offers, by name.
  std::vector<std::string> targets() {
    std::vector<std::string> names;
    const auto list = read("TARGETS");
    if (!list) return names;
    xcb_connection_t* c = connection_.get();
    for (std::size_t at = 0; at + 4 <= list->size(); at += 4) {
      xcb_atom_t atom = 0;
      std::copy_n(list->data() + at, 4, reinterpret_cast<char*>(&atom));
      auto* name = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atom), nullptr);
      if (!name) continue;
      names.emplace_back(xcb_get_atom_name_name(name), xcb_get_atom_name_name_length(name));
      std::free(name);
    }
    return names;
  }

  // Takes the clipboard over (and serves nothing).
  void take_clipboard() {
    xcb_set_selection_owner(connection_.get(), window_, clipboard_, XCB_CURRENT_TIME);
    xcb_flush(connection_.get());
  }

  // Empties the clipboard (no owner at all).
  void empty_clipboard() {
    xcb_set_selection_owner(connection_.get(), XCB_NONE, clipboard_, XCB_CURRENT_TIME);
    xcb_flush(connection_.get());
  }

  xcb_window_t window() const { return window_; }

  xcb_window_t owner() {
    xcb_connection_t* c = connection_.get();
    auto* answer =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard_), nullptr);
    const xcb_window_t owner = answer ? answer->owner : XCB_NONE;
    std::free(answer);
    return owner;
  }

 private:
  struct Closer {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
  };
  std::unique_ptr<xcb_connection_t, Closer> connection_;
  xcb_window_t window_ = XCB_NONE;
  xcb_atom_t clipboard_ = XCB_NONE;
  xcb_atom_t property_ = XCB_NONE;
};

std::unique_ptr<SelectionClipboard> connect_clipboard() {
  auto clipboard = SelectionClipboard::connect();
  EXPECT_TRUE(clipboard) << clipboard.error();
  return clipboard ? std::move(*clipboard) : nullptr;
}

class SelectionClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(reader.connected());
    clipboard = connect_clipboard();
    ASSERT_NE(clipboard, nullptr);
  }

  bool clipboard_becomes(const std::optional<std::string>& text) {
    return wait_until([&] { return reader.read("UTF8_STRING") == text; }, 10s);
  }

  XClient reader;
  std::unique_ptr<SelectionClipboard> clipboard;
};

// A text on the clipboard reaches other X clients under every text target.
TEST_F(SelectionClipboardTest, ATextIsServedAsEveryTextTarget) {
  const std::string text = "Olá, mundo 😀\nsegunda linha";
  clipboard->set_text(text);
  ASSERT_TRUE(clipboard_becomes(text));
  for (const char* target :
       {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT"}) {
    SCOPED_TRACE(target);
    EXPECT_EQ(reader.read(target), text);
    const auto offered = reader.targets();
    EXPECT_NE(std::find(offered.begin(), offered.end(), target), offered.end());
  }
  EXPECT_EQ(reader.read("image/png"), std::nullopt);
  // The next text replaces it.
  clipboard->set_text("segundo");
  EXPECT_TRUE(clipboard_becomes("segundo"));
}

// A text longer than one request can carry is refused (it would need INCR) rather than cut.
TEST_F(SelectionClipboardTest, ATextTooLongForOneRequestIsRefused) {
  clipboard->set_text("curto");
  ASSERT_TRUE(clipboard_becomes("curto"));
  clipboard->set_text(std::string(17u << 20, 'a'));
  EXPECT_TRUE(wait_until([&] { return !reader.read("UTF8_STRING").has_value(); }, 10s));
  const auto offered = reader.targets();
  EXPECT_NE(std::find(offered.begin(), offered.end(), "UTF8_STRING"), offered.end());
}

// The paste key makes an application read the text; then the clipboard holds again what it
// held before: another client's text, this clipboard's own, or nothing.
TEST_F(SelectionClipboardTest, AfterThePasteTheClipboardHoldsWhatItHeldBefore) {
  struct Case {
    const char* name;
    std::function<void()> before;
    std::optional<std::string> after;
  };
  std::unique_ptr<SelectionClipboard> other;
  const std::vector<Case> cases = {
      {"another client's text",
       [&] {
         other = connect_clipboard();
         if (other) other->set_text("copiado antes");
       },
       "copiado antes"},
      {"its own text", [&] { clipboard->set_text("o seu"); }, "o seu"},
      {"nothing", [&] { reader.empty_clipboard(); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    if (c.after) {
      ASSERT_TRUE(clipboard_becomes(c.after));
    } else {
      ASSERT_TRUE(wait_until([&] { return reader.owner() == XCB_NONE; }, 10s));
    }
    std::optional<std::string> pasted;
    const Status done = clipboard->paste("ação 😀", [&]() -> Status {
      pasted = reader.read("text/plain;charset=utf-8");
      return {};
    });
    EXPECT_TRUE(done) << done.error();
    EXPECT_EQ(pasted, "ação 😀");
    EXPECT_TRUE(clipboard_becomes(c.after));
    if (!c.after) {
      EXPECT_EQ(reader.owner(), XCB_NONE);
    }
    other.reset();
  }
}

// Nothing reads the text, or the paste key fails: an error, and the text stays on the
// clipboard.
TEST_F(SelectionClipboardTest, WhenNothingTakesTheTextItStaysOnTheClipboard) {
  clipboard->set_text("copiado antes");
  ASSERT_TRUE(clipboard_becomes("copiado antes"));
  Status done = clipboard->paste(
      "ninguém leu", [] { return Status{}; }, 200ms);
  EXPECT_EQ(done.error(), "no application took the pasted text within 200 ms");
  EXPECT_EQ(reader.read("UTF8_STRING"), "ninguém leu");

  done = clipboard->paste("sem tecla", [] { return Status(fail("no key")); });
  EXPECT_EQ(done.error(), "no key");
  EXPECT_EQ(reader.read("UTF8_STRING"), "sem tecla");
}

// Another client takes the clipboard before anything read the text: the paste fails, and what
// that client put there stays.
TEST_F(SelectionClipboardTest, AClipboardTakenMeanwhileIsLeftAlone) {
  clipboard->set_text("copiado antes");
  ASSERT_TRUE(clipboard_becomes("copiado antes"));
  const Status done = clipboard->paste("perdido", [&] {
    reader.take_clipboard();
    return Status{};
  });
  EXPECT_EQ(done.error(), "the clipboard changed before an application took the text");
  EXPECT_EQ(reader.owner(), reader.window());
  // This clipboard still works afterwards.
  clipboard->set_text("de novo");
  EXPECT_TRUE(clipboard_becomes("de novo"));
}

}  // namespace
}  // namespace mirvo::testing
