/*
 * Captures the X keyboard setup when opened, lets a test change it, and puts it back on
 * destruction. Whole keymaps go through the xkbcomp and setxkbmap programs, while the active group
 * and locked modifiers go through one Xlib connection held for the object's lifetime. The saved
 * keymap waits in a temporary file and the rest in a snapshot, and the destructor needs both.
 */
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "keyboard_state.h"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>

#include "desktop.h"

namespace mirvo::testing {

namespace {

std::string display_name() {
  const char* d = std::getenv("DISPLAY");
  return d != nullptr ? d : "";
}

// Gives an empty string both when the shell cannot be started and when the command prints nothing.
std::string command_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

}  // namespace

struct Keyboard::Impl {
  Display* display = nullptr;
  std::string saved_keymap_path;
  KeyboardSnapshot saved;
};

Keyboard::Keyboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Keyboard> Keyboard::open() {
  auto impl = std::make_unique<Impl>();
  impl->display = XOpenDisplay(nullptr);
  if (impl->display == nullptr) return nullptr;
  char path[] = "/tmp/mirvo-keymap-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) {
    XCloseDisplay(impl->display);
    return nullptr;
  }
  ::close(fd);
  impl->saved_keymap_path = path;
  // From here the object owns the connection and the file, so a failed save below releases both
  // through the destructor.
  std::unique_ptr<Keyboard> keyboard(new Keyboard(std::move(impl)));
  if (run({"xkbcomp", "-xkb", display_name(), keyboard->impl_->saved_keymap_path}) != 0)
    return nullptr;
  keyboard->impl_->saved = keyboard->snapshot();
  return keyboard;
}

Keyboard::~Keyboard() {
  (void)run({"xkbcomp", impl_->saved_keymap_path, display_name()});
  Display* d = impl_->display;
  // The keymap is loaded first, so the group and locks are set on the restored layouts. The mask
  // 0xFF covers all eight modifiers, so locks added since the snapshot are cleared too.
  XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(impl_->saved.group));
  XkbLockModifiers(d, XkbUseCoreKbd, 0xFF, impl_->saved.locked_mods);
  XSync(d, False);
  XCloseDisplay(d);
  ::unlink(impl_->saved_keymap_path.c_str());
}

bool Keyboard::set_layouts(const std::string& layouts) {
  return run({"setxkbmap", "-display", display_name(), "-layout", layouts}) == 0;
}

void Keyboard::lock_group(int group) {
  XkbLockGroup(impl_->display, XkbUseCoreKbd, static_cast<unsigned>(group));
  // Xlib buffers requests; the sync returns once the server has processed the change, before other
  // clients type.
  XSync(impl_->display, False);
}

void Keyboard::lock_caps(bool on) {
  XkbLockModifiers(impl_->display, XkbUseCoreKbd, LockMask, on ? LockMask : 0);
  XSync(impl_->display, False);
}

void Keyboard::lock_num(bool on) {
  // Num Lock has no fixed modifier bit, so the current keymap is asked. With no such key the mask
  // is 0 and nothing changes.
  const unsigned mask = XkbKeysymToModifiers(impl_->display, XK_Num_Lock);
  XkbLockModifiers(impl_->display, XkbUseCoreKbd, mask, on ? mask : 0);
  XSync(impl_->display, False);
}

KeyboardSnapshot Keyboard::snapshot() {
  Display* d = impl_->display;
  KeyboardSnapshot s;
  XkbStateRec state{};
  XkbGetState(d, XkbUseCoreKbd, &state);
  s.locked_mods = state.locked_mods;
  s.group = state.group;
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(d, &min, &max);
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
  if (map != nullptr) {
    // One flat array, `per` symbols for each keycode: keycodes 8 to 255 with 7 symbols each give
    // 248 * 7 = 1736 entries.
    s.core_map.assign(map, map + static_cast<std::ptrdiff_t>(max - min + 1) * per);
    XFree(map);
  }
  return s;
}

std::string Keyboard::keymap_text() {
  return command_output("xkbcomp -xkb '" + display_name() + "' - 2>/dev/null");
}

}  // namespace mirvo::testing
