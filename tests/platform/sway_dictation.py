"""A whole dictation in a sway session, started and finished by a compositor key binding.

A private headless sway (with XWayland) of the test's own, a PulseAudio server with the
virtual microphone and a session bus, all in one runtime directory like a real login:
sway's `bindsym` runs `mirvo trigger press` when Control+Space goes down on a virtual
keyboard and `mirvo trigger release` when Space comes up; the real mirvo-recorder hears
the speech played into the microphone, mirvo-platform transcribes it, and the text has to
land byte for byte in a Qt text field running natively on Wayland, which keeps the focus
throughout, while the overlay shows in the bottom-right corner through XWayland (seen in a
`grim` screenshot).

sway refuses to run as root, and the app's control interface answers only its own user: run
as root, the script hands the whole session to an unprivileged user and runs as that user.
"""

import argparse
import binascii
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, HERE)
from harness import (HOTKEY_LABEL, OVERLAY_H, OVERLAY_W, OVERLAY_X, OVERLAY_Y, SCREEN_H,  # noqa: E402
                     SCREEN_W, Lines, ScenarioFailure, World, check, log)
from trigger_dictation import start_session_bus  # noqa: E402

# The user a root run hands the session to (the one the Wayland test fixture uses too).
SESSION_USER = "mirvo-wayland"
SPOKEN = "Olá, este é um teste do Mirvo. Hoje o dia está bonito."
TRANSCRIPT = "Ditado no sway: ação, coração e pão — tudo certo! "
KEY_LEFTCTRL, KEY_SPACE = 29, 57  # Linux input codes of the bound keys
FIELD_TITLE = "mirvo typing target"


def wait_for(predicate, timeout, what):
    """The first true value of predicate, asked again as the state it looks at changes."""
    deadline = time.time() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.time() > deadline:
            raise ScenarioFailure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(0.05)


class SwayWorld(World):
    """The end-to-end world with a sway session where the harness has an Xvfb desktop."""

    def _start_desktop(self, compositor):
        self.runtime = os.path.join(self.root, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        self.sway_log = os.path.join(self.root, "sway.log")
        env = {k: v for k, v in os.environ.items()
               if k not in ("WAYLAND_DISPLAY", "DISPLAY", "SWAYSOCK", "SESSION_MANAGER",
                            "MIRVO_PLATFORM_URL", "QT_QPA_PLATFORM", "PULSE_SERVER",
                            "DBUS_SESSION_BUS_ADDRESS")}
        env.update({
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_SESSION_TYPE": "wayland",
            "XDG_CURRENT_DESKTOP": "sway",
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "TMPDIR": self.tmp,
            # The binding's `mirvo` is the one under test.
            "PATH": os.pathsep.join([self.fake_bin, self.bin_dir,
                                     os.environ.get("PATH", "/usr/bin:/bin")]),
            "MIRVO_E2E_OPENED_URLS": self.opened_urls_file,
            "LANG": "C.UTF-8",
        })
        self.env = env
        self._start_pulseaudio()
        start_session_bus(self)
        self._start_sway()

    def _start_pulseaudio(self):
        pulse_log = open(os.path.join(self.root, "pulse.log"), "w")
        self._spawn("pulseaudio", ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n",
                                   "-L", "module-native-protocol-unix",
                                   "-L", "module-null-sink sink_name=vmic_sink",
                                   "-L", "module-always-sink"],
                    stdout=pulse_log, stderr=subprocess.STDOUT)
        self.env["PULSE_SERVER"] = "unix:" + os.path.join(self.runtime, "pulse", "native")
        wait_for(lambda: subprocess.run(["pactl", "info"], env=self.env, capture_output=True)
                 .returncode == 0, 15, "PulseAudio")
        for command in (["load-module", "module-remap-source", "master=vmic_sink.monitor",
                         "source_name=vmic"],
                        ["set-default-sink", "vmic_sink"], ["set-default-source", "vmic"]):
            subprocess.run(["pactl", *command], env=self.env, check=True, capture_output=True)
        # A silent low-latency stream keeps the null sink rendering in small blocks, as a
        # capture device's clock would (see scripts/headless-desktop).
        self._spawn("vmic-clock", ["pacat", "--playback", "--raw", "--format=s16le",
                                   "--rate=16000", "--channels=1", "--latency-msec=20",
                                   "--client-name=vmic-clock", "-d", "vmic_sink"],
                    stdin=open("/dev/zero", "rb"),
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: any(line.split()[1:2] == ["vmic_sink"] and "RUNNING" in line
                             for line in self.x("pactl", "list", "short", "sinks").splitlines()),
                 15, "the virtual microphone's sink running")

    def _start_sway(self):
        display_file = os.path.join(self.runtime, "x-display")
        config = os.path.join(self.root, "sway.config")
        with open(config, "w") as f:
            f.write(f"output HEADLESS-1 resolution {SCREEN_W}x{SCREEN_H}\n"
                    "xwayland enable\n"
                    # The bar of a usual sway configuration, whose tray holds the app's icon.
                    "bar {\n  position top\n}\n"
                    # What the README tells the user to paste for hold to talk.
                    "bindsym --no-repeat Ctrl+space exec mirvo trigger press\n"
                    "bindsym --release Ctrl+space exec mirvo trigger release\n"
                    # XWayland starts on its first client; this one says which display it is.
                    f"exec sh -c 'echo \"$DISPLAY\" > {display_file}.new && "
                    f"mv {display_file}.new {display_file}'\n")
        env = dict(self.env, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                   WLR_RENDERER="pixman")
        sway_log = open(self.sway_log, "w")
        self.sway = subprocess.Popen(["sway", "-c", config], env=env, stdout=sway_log,
                                     stderr=subprocess.STDOUT)
        self._children.append(("sway", self.sway))

        def ipc_socket():
            check(self.sway.poll() is None, f"sway exited: {self._sway_log_tail()}")
            names = [n for n in os.listdir(self.runtime) if n.startswith("sway-ipc.")]
            return os.path.join(self.runtime, names[0]) if names else None
        self.env["SWAYSOCK"] = wait_for(ipc_socket, 20, "sway's IPC socket")

        def wayland_socket():
            check(self.sway.poll() is None, f"sway exited: {self._sway_log_tail()}")
            result = subprocess.run(["swaymsg", "-t", "get_version"], env=self.env,
                                    capture_output=True)
            names = [n for n in os.listdir(self.runtime)
                     if n.startswith("wayland-") and not n.endswith(".lock")]
            return names[0] if result.returncode == 0 and names else None
        self.env["WAYLAND_DISPLAY"] = wait_for(wayland_socket, 20, "sway answering")

        def x_display():
            check(self.sway.poll() is None, f"sway exited: {self._sway_log_tail()}")
            if not os.path.exists(display_file):
                return None
            with open(display_file) as f:
                return f.read().strip()
        self.env["DISPLAY"] = wait_for(x_display, 20, "XWayland")

    def _sway_log_tail(self):
        with open(self.sway_log, errors="replace") as f:
            return "".join(f.readlines()[-20:])

    # ----- the session as sway sees it ---------------------------------------------

    def tree(self):
        return json.loads(self.x("swaymsg", "-t", "get_tree", "--raw"))

    def focused_view(self):
        """The node sway has the keyboard focus on (None when it has none)."""
        stack = [self.tree()]
        while stack:
            node = stack.pop()
            if node.get("focused"):
                return node
            stack.extend(node.get("nodes", []) + node.get("floating_nodes", []))
        return None

    def field_has_focus(self):
        node = self.focused_view()
        return (node is not None and node.get("name") == FIELD_TITLE
                and node.get("shell") == "xdg_shell")

    def workspace_top(self):
        """The first row below the bar (where the tray icon changes with the app's state)."""
        stack = [self.tree()]
        while stack:
            node = stack.pop()
            if node.get("type") == "workspace" and node.get("name") != "__i3_scratch":
                return node["rect"]["y"]
            stack.extend(node.get("nodes", []))
        raise ScenarioFailure("sway has no workspace")

    def screenshot(self, path):
        self.x("grim", path)

    def screen_pixels(self):
        """The screen as (width, height, RGB bytes), from a `grim` screenshot."""
        path = os.path.join(self.root, "screen.ppm")
        self.x("grim", "-t", "ppm", path)
        with open(path, "rb") as f:
            data = f.read()
        fields, pos = [], 0
        while len(fields) < 4:  # P6, width, height, maximum value (no comments from grim)
            while data[pos:pos + 1].isspace():
                pos += 1
            end = pos
            while not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
        check(fields[0] == b"P6" and fields[3] == b"255", f"unexpected PPM header {fields}")
        width, height = int(fields[1]), int(fields[2])
        return width, height, data[pos + 1:pos + 1 + width * height * 3]

    # ----- the text field and the keyboard -------------------------------------------

    def start_wayland_field(self):
        env = dict(self.env, QT_QPA_PLATFORM="wayland")
        child = subprocess.Popen([os.path.join(self.bin_dir, "typing_target")], env=env,
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL)
        self._children.append(("typing_target", child))
        self.field = child
        self.field_lines = Lines(child.stdout, "field", self._echo())
        self.field_lines.wait_for(lambda s: s == "ready", 20, what="'ready'")
        wait_for(self.field_has_focus, 10, "the text field focused in sway")

    def field_command(self, command, answer, timeout=10):
        mark = self.field_lines.mark()
        self.field.stdin.write((command + "\n").encode())
        self.field.stdin.flush()
        return self.field_lines.wait_for(answer, timeout, mark, what=f"answering {command!r}")[2]

    def field_bytes(self):
        text = self.field_command("dump", lambda s: s == "-" or all(
            c in "0123456789abcdef" for c in s))
        return b"" if text == "-" else binascii.unhexlify(text)

    def start_keyboard(self):
        self.keys = subprocess.Popen([os.path.join(self.bin_dir, "wayland_keys"), "us"],
                                     env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self._children.append(("wayland_keys", self.keys))
        self.keys_lines = Lines(self.keys.stdout, "keys", self._echo())
        self.keys_lines.wait_for(lambda s: s == "ready", 10, what="'ready'")

    def key(self, verb, code):
        mark = self.keys_lines.mark()
        self.keys.stdin.write(f"{verb} {code}\n".encode())
        self.keys.stdin.flush()
        self.keys_lines.wait_for(lambda s: s == "ok", 10, mark, what=f"{verb} {code} taken")


def changed_pixels(before, after, rect, top):
    """How many pixels differ between two screenshots inside `rect` (x, y, w, h) and outside
    it below the row `top`, and the bounding box of those outside."""
    width, height, a = before
    _, _, b = after
    rx, ry, rw, rh = rect
    inside = outside = 0
    box = [width, height, -1, -1]
    row = width * 3
    for y in range(top, height):
        line_a, line_b = a[y * row:(y + 1) * row], b[y * row:(y + 1) * row]
        if line_a == line_b:
            continue
        for x in range(width):
            if line_a[x * 3:x * 3 + 3] != line_b[x * 3:x * 3 + 3]:
                if rx <= x < rx + rw and ry <= y < ry + rh:
                    inside += 1
                else:
                    outside += 1
                    box = [min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y)]
    return inside, outside, tuple(box)


def run(args):
    with SwayWorld(args.bin_dir, args.source_dir) as world:
        log(f"sway on {world.env['WAYLAND_DISPLAY']}, XWayland on {world.env['DISPLAY']}")
        world.start_platform("--transcript", TRANSCRIPT)
        world.write_config(auth=world.signed_in_session())
        world.start_wayland_field()
        world.start_app()
        world.wait_log(lambda s: s == "D-Bus control interface ready: br.com.mirvo.Recorder", 20,
                       what="the control interface")
        world.wait_status(f"Pronto ({HOTKEY_LABEL})", 20)
        check(world.field_has_focus(), "the app's start took the focus from the text field")
        world.start_keyboard()
        wav = world.speech_wav(SPOKEN)
        before = world.screen_pixels()

        # Control+Space down: sway's binding starts the recording, the overlay shows in the
        # corner.
        app_mark = world.mark()
        world.key("press", KEY_LEFTCTRL)
        pressed = time.time()
        world.key("press", KEY_SPACE)
        _, recording_at, _ = world.wait_status("Gravando...", 10, since=app_mark)
        _, geometry = world.wait_until(world.overlay, 5, "the overlay while recording")
        log(f"overlay on XWayland at {geometry}")
        check((geometry["x"], geometry["y"]) == (OVERLAY_X, OVERLAY_Y),
              f"overlay at {geometry}, expected ({OVERLAY_X}, {OVERLAY_Y})")
        # The overlay's pixels in its corner; elsewhere below the bar at most the field's
        # blinking caret.
        corner = (OVERLAY_X, OVERLAY_Y, OVERLAY_W, OVERLAY_H)
        top = world.workspace_top()
        inside, outside, box = wait_for(
            lambda: (lambda counts: counts if counts[0] >= OVERLAY_W * OVERLAY_H // 10 else None)(
                changed_pixels(before, world.screen_pixels(), corner, top)), 5,
            "the overlay's pixels in a screenshot")
        log(f"screenshot: {inside} pixels changed in the overlay's corner, {outside} elsewhere "
            f"(within {box})")
        check(outside <= 200, f"{outside} pixels changed outside the overlay's corner, in {box}")
        check(world.field_has_focus(), "the overlay took the focus from the text field")
        if args.screenshot:
            world.screenshot(args.screenshot)

        # Space up once the speech has been played: the binding's release finishes it.
        world.play(wav)
        released = time.time()
        world.key("release", KEY_SPACE)
        world.key("release", KEY_LEFTCTRL)
        world.wait_log(lambda s: s == "D-Bus trigger release", 5, since=app_mark,
                       what="the release")
        world.wait_status("Concluído", 30, since=app_mark)
        expected = TRANSCRIPT.encode()
        world.field_command("expect " + expected.hex(), lambda s: s.startswith("arrived "))
        typed_at = time.time()
        log(f"key down to 'Gravando...': {(recording_at - pressed) * 1000:.0f} ms; key up to the "
            f"text in the field: {(typed_at - released) * 1000:.0f} ms (at most)")
        typed = world.field_bytes()
        check(typed == expected, f"the field holds {typed!r}, expected {expected!r}")
        statuses = [s for _, s in world.statuses(app_mark)]
        log(f"statuses: {statuses}")
        check(statuses[0] == "Gravando..." and "Transcrevendo..." in statuses,
              f"statuses {statuses}")
        check(world.field_has_focus(), "the text field lost the focus")
        check(not world.recording_files(), f"recording left behind: {world.recording_files()}")
        world.wait_until(lambda: world.overlay() is None, 10, "the overlay to go away")
        check(world.app_alive(), "the app ended")


def run_as_session_user(args):
    """Root: the same script as the unprivileged session user; its exit status."""
    if subprocess.run(["id", "-u", SESSION_USER], capture_output=True).returncode != 0:
        subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
                        "--shell", "/usr/sbin/nologin", SESSION_USER], capture_output=True)
    user = pwd.getpwnam(SESSION_USER)
    handover = tempfile.mkdtemp(prefix="mirvo-sway-dictation.")
    os.chown(handover, user.pw_uid, user.pw_gid)
    command = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups",
               "--", sys.executable, os.path.abspath(__file__), "--bin-dir", args.bin_dir,
               "--source-dir", args.source_dir]
    shot = os.path.join(handover, "screenshot.png")
    if args.screenshot:
        command += ["--screenshot", shot]
    env = {k: v for k, v in os.environ.items() if k not in ("XDG_RUNTIME_DIR", "HOME")}
    env["TMPDIR"] = handover
    try:
        status = subprocess.run(command, env=env).returncode
        if status == 0 and args.screenshot:
            shutil.copyfile(shot, args.screenshot)
        return status
    finally:
        shutil.rmtree(handover, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--screenshot", help="where to keep a screenshot taken while recording")
    args = parser.parse_args()
    args.bin_dir = os.path.abspath(args.bin_dir)
    args.source_dir = os.path.abspath(args.source_dir)
    if args.screenshot:
        args.screenshot = os.path.abspath(args.screenshot)
    if os.getuid() == 0:
        return run_as_session_user(args)
    started = time.time()
    try:
        run(args)
    except ScenarioFailure as failure:
        log(f"FAIL sway_dictation: {failure}")
        return 1
    except Exception:
        traceback.print_exc()
        log("ERROR sway_dictation")
        return 1
    log(f"PASS sway_dictation in {time.time() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
