"""The world one end-to-end scenario runs in, seen from outside the application.

A `World` owns a private headless desktop (scripts/headless-desktop), a temporary home
folder, `mirvo-platform` on loopback, the `mirvo-recorder` under test and the text field
the dictations type into. Everything it starts it stops again, and nothing else.

What the driver can observe is what a user or a support engineer could observe too: the
status line (MIRVO_TRACE_STATUS=1 writes every status change on standard error), the log
lines, X windows and the input focus, the configuration file, the URL the application
asks the desktop to open, and the platform's request log.
"""

import json
import os
import re
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

SCREEN_W, SCREEN_H = 1280, 800
# The overlay sits 24 px from the bottom-right corner of the screen under the pointer.
OVERLAY_W, OVERLAY_H = 148, 72
OVERLAY_X, OVERLAY_Y = SCREEN_W - 172, SCREEN_H - 96
ONBOARDING_W, ONBOARDING_H = 560, 520

# Control+Space, as the configuration stores it: macOS key code 49 and the CoreGraphics
# Control flag.
HOTKEY_KEY_CODE, HOTKEY_MODIFIERS = 49, 0x40000
HOTKEY_LABEL = "key 49 + 0x40000"


class ScenarioFailure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise ScenarioFailure(message)


def log(message):
    print(f"[{time.strftime('%H:%M:%S')}] {message}", flush=True)


class Lines:
    """Lines of a child's output, each with the wall-clock time it arrived."""

    def __init__(self, stream, name, echo=None):
        self.name = name
        self.items = []  # (unix seconds, text)
        self._cond = threading.Condition()
        self._closed = False
        self._echo = echo
        self._thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self._thread.start()

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            text = raw.decode("utf-8", "replace").rstrip("\n")
            with self._cond:
                self.items.append((time.time(), text))
                self._cond.notify_all()
            if self._echo:
                self._echo.write(f"{self.name}: {text}\n")
                self._echo.flush()
        with self._cond:
            self._closed = True
            self._cond.notify_all()

    def mark(self):
        with self._cond:
            return len(self.items)

    def since(self, index=0):
        with self._cond:
            return list(self.items[index:])

    def wait_for(self, predicate, timeout, since=0, what=None):
        """The first (index, time, text) at or after `since` whose text satisfies predicate."""
        deadline = time.time() + timeout
        with self._cond:
            i = since
            while True:
                while i < len(self.items):
                    t, text = self.items[i]
                    if predicate(text):
                        return i, t, text
                    i += 1
                left = deadline - time.time()
                if left <= 0 or self._closed:
                    break
                self._cond.wait(min(left, 0.2))
        tail = "\n  ".join(text for _, text in self.items[max(since, len(self.items) - 25):])
        raise ScenarioFailure(
            f"{self.name}: no line {what or 'matching'} within {timeout:.0f} s; last lines:\n  {tail}")


class World:
    def __init__(self, bin_dir, source_dir, compositor=False, verbose=None):
        self.bin_dir = os.path.abspath(bin_dir)
        self.source_dir = os.path.abspath(source_dir)
        self.verbose = verbose if verbose is not None else bool(os.environ.get("MIRVO_E2E_VERBOSE"))
        self.root = tempfile.mkdtemp(prefix="mirvo-e2e.")
        self.home = os.path.join(self.root, "home")
        self.tmp = os.path.join(self.root, "tmp")
        self.fake_bin = os.path.join(self.root, "bin")
        self.opened_urls_file = os.path.join(self.root, "opened-urls")
        for d in (self.home, self.tmp, self.fake_bin):
            os.makedirs(d, mode=0o700)
        self.config_path = os.path.join(self.home, ".config", "Mirvo Recorder", "config.json")
        self._children = []  # (name, Popen), stopped in reverse order
        self.desktop_dir = None
        self.env = None
        self.platform_url = None
        self.app = None
        self.app_lines = None
        self.field = None
        self.field_lines = None
        self.field_wid = None
        self._install_url_opener()
        self._start_desktop(compositor)

    # ----- set-up and tear-down -------------------------------------------------------

    def _install_url_opener(self):
        # The desktop's URL opener. A user's desktop would start a browser; here the
        # request is written down so the scenario can follow the link itself.
        path = os.path.join(self.fake_bin, "xdg-open")
        with open(path, "w") as f:
            f.write('#!/bin/sh\nprintf \'%s\\n\' "$1" >> "$MIRVO_E2E_OPENED_URLS"\n')
        os.chmod(path, 0o755)

    def _start_desktop(self, compositor):
        args = [os.path.join(self.source_dir, "scripts", "headless-desktop"), "start"]
        if compositor:
            args.append("--compositor")
        out = subprocess.run(args, check=True, capture_output=True, text=True, timeout=60).stdout
        values = dict(re.findall(r"^export (\w+)='([^']*)'$", out, re.M))
        self.desktop_dir = values["MIRVO_DESKTOP_DIR"]
        env = {k: v for k, v in os.environ.items()
               if k not in ("WAYLAND_DISPLAY", "SESSION_MANAGER", "MIRVO_PLATFORM_URL")}
        env.update({
            "DISPLAY": values["DISPLAY"],
            "XDG_RUNTIME_DIR": values["XDG_RUNTIME_DIR"],
            "PULSE_SERVER": values["PULSE_SERVER"],
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "TMPDIR": self.tmp,
            "PATH": self.fake_bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            "QT_QPA_PLATFORM": "xcb",
            # No session bus: the tray falls back to XEmbed, and nothing autolaunches a
            # bus daemon that would outlive the scenario.
            "DBUS_SESSION_BUS_ADDRESS": "disabled:",
            "MIRVO_E2E_OPENED_URLS": self.opened_urls_file,
            "LANG": "C.UTF-8",
        })
        self.env = env

    def close(self):
        for name, child in reversed(self._children):
            if child.poll() is None:
                child.send_signal(signal.SIGTERM)
                try:
                    child.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()
        self._children.clear()
        if self.desktop_dir:
            subprocess.run([os.path.join(self.source_dir, "scripts", "headless-desktop"), "stop",
                            self.desktop_dir], check=False, timeout=30)
            self.desktop_dir = None
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None:
            self.diagnose()
        self.close()
        return False

    def diagnose(self):
        """What a failing scenario leaves behind: the app's last lines, the platform's log
        and, with MIRVO_E2E_ARTIFACTS set, a screenshot."""
        if self.app_lines:
            tail = "\n  ".join(t for _, t in self.app_lines.since(max(0, self.mark() - 40)))
            log(f"app output (last lines):\n  {tail}")
            if self.app is not None and self.app.poll() is not None:
                log(f"the app exited with {self.app.returncode}")
        if self.field is not None and self.field.poll() is not None:
            log(f"the text field exited with {self.field.returncode}")
        if self.field_lines:
            lines = [t for _, t in self.field_lines.since(0)]
            events = [t for t in lines if not t.startswith(("text ", "key-"))]
            keys = sum(1 for t in lines if t.startswith("key-"))
            log(f"text field events: {events}, {keys} key events; text: {self.field_text()!r}")
        if self.platform_url:
            try:
                summary = [(r.get("method"), r.get("path"), r.get("status"))
                           for r in self.requests()]
                log(f"platform requests: {summary}")
            except Exception as e:  # the platform may be the thing that failed
                log(f"platform request log unavailable: {e}")
        artifacts = os.environ.get("MIRVO_E2E_ARTIFACTS")
        if artifacts and self.desktop_dir:
            os.makedirs(artifacts, exist_ok=True)
            path = os.path.join(artifacts, f"failure-{int(time.time())}.png")
            try:
                self.screenshot(path)
                log(f"screenshot: {path}")
            except Exception as e:
                log(f"no screenshot: {e}")

    def _spawn(self, name, args, **kwargs):
        child = subprocess.Popen(args, env=self.env, **kwargs)
        self._children.append((name, child))
        return child

    def _echo(self):
        return sys.stdout if self.verbose else None

    # ----- the platform ---------------------------------------------------------------

    def start_platform(self, *args):
        child = self._spawn("mirvo-platform",
                            [os.path.join(self.bin_dir, "mirvo-platform"), "--port", "0", *args],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        lines = Lines(child.stdout, "platform", self._echo())
        _, _, text = lines.wait_for(lambda s: s.startswith("listening on "), 15, what="'listening on'")
        self.platform_url = text[len("listening on "):].strip()
        self.env["MIRVO_PLATFORM_URL"] = self.platform_url
        return self.platform_url

    def http(self, method, url, body=None, headers=None):
        """(status, body bytes) of one request; error statuses are answers, not exceptions."""
        data = None
        headers = dict(headers or {})
        if body is not None:
            if isinstance(body, (dict, list)):
                data = json.dumps(body).encode()
                headers.setdefault("Content-Type", "application/json")
            elif isinstance(body, str):
                data = body.encode()
            else:
                data = body
        request = urllib.request.Request(url, data=data, method=method, headers=headers)
        try:
            with urllib.request.urlopen(request, timeout=15) as response:
                return response.status, response.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def control(self, method, path, body=None):
        status, data = self.http(method, self.platform_url + path, body)
        check(200 <= status < 300, f"control {method} {path}: HTTP {status} {data[:200]!r}")
        return json.loads(data) if data else None

    def requests(self):
        return self.control("GET", "/control/requests")

    def platform_requests(self, path_prefix):
        return [r for r in self.requests() if r.get("path", "").startswith(path_prefix)]

    def signed_in_session(self, state="e2e0000000000000000000000000seed"):
        """A session from the platform as a finished browser login hands it out."""
        status, _ = self.http("POST", f"{self.platform_url}/desktop-code/{state}", b"")
        check(status == 200, f"signing in on the platform page: HTTP {status}")
        status, data = self.http("GET", f"{self.platform_url}/api/desktop-login/poll?state={state}")
        check(status == 200, f"polling the finished login: HTTP {status}")
        payload = json.loads(data)
        self.control("DELETE", "/control/requests")
        return {
            "access_token": payload["access_token"],
            "refresh_token": payload["refresh_token"],
            "expires_at": payload["expires_at"],
            "token_type": payload["token_type"],
            "user_id": payload["user"]["id"],
            "user_email": payload["user"]["email"],
            "supabase_url": payload["supabase_url"],
            "supabase_publishable_key": payload["supabase_publishable_key"],
            "transcribe_audio_url": payload["transcribe_audio_url"],
        }

    # ----- configuration --------------------------------------------------------------

    def write_config(self, auth=None, hotkey=True, onboarded=True, engine=None):
        config = {
            "trigger": ({"hotkey": {"key_code": HOTKEY_KEY_CODE, "modifiers": HOTKEY_MODIFIERS}}
                        if hotkey else "fn"),
            "auth": auth,
            "platform_url": self.platform_url,
            "onboarding_version": 1 if onboarded else 0,
            "onboarding_completed_at": int(time.time()) - 60 if onboarded else None,
        }
        if engine is not None:
            config["engine"] = engine
        os.makedirs(os.path.dirname(self.config_path), exist_ok=True)
        fd = os.open(self.config_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "w") as f:
            json.dump(config, f, indent=2)

    def read_config(self):
        with open(self.config_path) as f:
            return json.load(f)

    def config_mode(self):
        return stat.S_IMODE(os.stat(self.config_path).st_mode)

    # ----- the application ------------------------------------------------------------

    def start_app(self, extra_env=None):
        env = dict(self.env, MIRVO_TRACE_STATUS="1", **(extra_env or {}))
        # MIRVO_E2E_APP_WRAPPER runs the app under a tool, e.g. "gdb -batch -ex run -ex bt --args";
        # the tool's own output then goes to MIRVO_E2E_APP_WRAPPER_LOG (default: a file in /tmp).
        wrapper = shlex.split(os.environ.get("MIRVO_E2E_APP_WRAPPER", ""))
        log = os.environ.get("MIRVO_E2E_APP_WRAPPER_LOG",
                             os.path.join(tempfile.gettempdir(), "mirvo-e2e-app-wrapper.log"))
        stdout = open(log, "w") if wrapper else subprocess.DEVNULL
        child = subprocess.Popen([*wrapper, os.path.join(self.bin_dir, "mirvo-recorder")],
                                 env=env, stdout=stdout, stderr=subprocess.PIPE)
        self._children.append(("mirvo-recorder", child))
        self.app = child
        self.app_lines = Lines(child.stderr, "app", self._echo())
        return child

    def mark(self):
        return self.app_lines.mark()

    def wait_status(self, text, timeout=15, since=0):
        line = "status: " + text
        return self.app_lines.wait_for(lambda s: s == line, timeout, since, what=repr(line))

    def wait_log(self, predicate, timeout=15, since=0, what=None):
        return self.app_lines.wait_for(predicate, timeout, since, what=what)

    def statuses(self, since=0):
        return [(t, s[len("status: "):]) for t, s in self.app_lines.since(since)
                if s.startswith("status: ")]

    def no_status_for(self, seconds, since):
        time.sleep(seconds)
        return self.statuses(since)

    def app_alive(self):
        return self.app is not None and self.app.poll() is None

    # ----- X: windows, focus, keys, pointer ---------------------------------------------

    def x(self, *args, check_ok=True, timeout=15):
        result = subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                                timeout=timeout)
        if check_ok and result.returncode != 0:
            raise ScenarioFailure(f"{' '.join(args)} failed: {result.stderr.strip()}")
        return result.stdout

    def key_down(self, *keys):
        """Presses the keys in order, as one quick gesture (no delay between them)."""
        self.x("xdotool", "keydown", "--delay", "0", *keys)

    def key_up(self, *keys):
        self.x("xdotool", "keyup", "--delay", "0", *keys)

    def root_window(self):
        m = re.search(r"Window id: (0x[0-9a-f]+)", self.x("xwininfo", "-root"))
        return int(m.group(1), 16)

    def focused_window(self):
        return int(self.x("xdotool", "getwindowfocus", "-f").strip())

    def window_geometry(self, wid):
        info = self.x("xwininfo", "-id", str(wid), check_ok=False)
        values = {}
        for key, name in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                          ("w", "Width"), ("h", "Height"), ("map", "Map State")):
            m = re.search(rf"^\s*{name}:\s*(\S+)", info, re.M)
            if m:
                values[key] = m.group(1) if key == "map" else int(m.group(1))
        return values

    def visible_windows(self):
        out = self.x("xdotool", "search", "--onlyvisible", "--name", "", check_ok=False)
        return [int(w) for w in out.split()]

    def windows_of_size(self, w, h):
        found = []
        for wid in self.visible_windows():
            g = self.window_geometry(wid)
            if g.get("w") == w and g.get("h") == h and g.get("map") == "IsViewable":
                found.append((wid, g))
        return found

    def overlay(self):
        """The overlay window (id, geometry) when it is on screen, else None."""
        for wid, g in self.windows_of_size(OVERLAY_W, OVERLAY_H):
            return wid, g
        return None

    def onboarding_window(self):
        for wid, g in self.windows_of_size(ONBOARDING_W, ONBOARDING_H):
            return wid, g
        return None

    def app_window_named(self, name, min_w=300, min_h=200):
        """A visible window of at least min_w x min_h titled `name`: (id, geometry), or None."""
        out = self.x("xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(name)}$",
                     check_ok=False)
        for wid in (int(w) for w in out.split()):
            g = self.window_geometry(wid)
            if (g.get("map") == "IsViewable" and g.get("w", 0) >= min_w
                    and g.get("h", 0) >= min_h):
                return wid, g
        return None

    def tray_icon(self):
        """Centre of the app's icon in the tray host (trayer, bottom-right, 200 x 32)."""
        panel = None
        windows = [(wid, self.window_geometry(wid)) for wid in self.visible_windows()]
        for wid, g in windows:
            if g.get("w") == 200 and g.get("h") == 32 and g.get("y") == SCREEN_H - 32:
                panel = g
        if panel is None:
            return None
        for wid, g in windows:
            if (g.get("map") == "IsViewable" and 16 <= g.get("w", 0) < panel["w"]
                    and panel["x"] <= g["x"] < panel["x"] + panel["w"]
                    and panel["y"] <= g["y"] < panel["y"] + panel["h"]):
                return g["x"] + g["w"] // 2, g["y"] + g["h"] // 2
        return None

    def open_tray_menu(self):
        """Clicks the tray icon; its menu then has the keyboard."""
        x, y = self.wait_until(self.tray_icon, 10, "the tray icon")
        before = set(self.visible_windows())
        self.click(x, y)
        self.wait_until(lambda: set(self.visible_windows()) - before, 5, "the tray menu")
        time.sleep(0.2)

    def wait_until(self, predicate, timeout, what, interval=0.05):
        deadline = time.time() + timeout
        while True:
            value = predicate()
            if value:
                return value
            if time.time() > deadline:
                raise ScenarioFailure(f"timed out after {timeout} s waiting for {what}")
            time.sleep(interval)

    def pointer(self):
        out = self.x("xdotool", "getmouselocation", "--shell")
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"])

    def move_pointer(self, x, y):
        # --sync waits for the pointer to move, which never happens when it is there.
        if self.pointer() != (x, y):
            self.x("xdotool", "mousemove", "--sync", str(x), str(y))

    def click(self, x, y):
        self.move_pointer(x, y)
        self.x("xdotool", "click", "1")

    def screenshot(self, path):
        self.x("import", "-window", "root", path)

    # ----- the focused application ------------------------------------------------------

    def start_text_field(self):
        child = self._spawn("mirvo-e2e-textfield",
                            [os.path.join(self.bin_dir, "mirvo-e2e-textfield")],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.field = child
        self.field_lines = Lines(child.stdout, "field", self._echo())
        _, _, text = self.field_lines.wait_for(lambda s: s.startswith("ready "), 15, what="'ready'")
        self.field_wid = int(text.split()[1])
        self.focus_text_field()
        return self.field_wid

    def focus_text_field(self):
        if self.focused_window() != self.field_wid:
            self.x("xdotool", "windowfocus", "--sync", str(self.field_wid))
        self.wait_until(lambda: self.focused_window() == self.field_wid, 5, "the field's X focus")
        # Qt reports no focus-out when another client's window takes the X focus while the
        # field still counts as focused, and then no new focus-in when it comes back; what
        # matters is that the field's last word on the matter is "focus-in".
        self.wait_until(self._field_has_focus, 10, "the field's focus-in")

    def _field_has_focus(self):
        focus = [line for _, line in self.field_lines.since(0)
                 if line.startswith(("focus-in", "focus-out"))]
        return bool(focus) and focus[-1].startswith("focus-in")

    def field_texts(self, since=0):
        out = []
        for t, line in self.field_lines.since(since):
            if line.startswith("text "):
                _, ns, payload = line.split(" ", 2)
                out.append((int(ns) / 1e9, json.loads(payload)))
        return out

    def field_text(self):
        texts = self.field_texts()
        return texts[-1][1] if texts else ""

    def wait_field_text(self, expected, timeout=10, since=0):
        """Waits until the field reports holding `expected`, as it reads the key events.

        "Concluído" means the X server has taken every key event of the text; the field,
        another process, reads them in its own time, so what it holds at that moment is
        not yet the answer. Returns the field's text then (the last it reported)."""
        def holds(line):
            if not line.startswith("text "):
                return False
            return json.loads(line.split(" ", 2)[2]) == expected
        try:
            self.field_lines.wait_for(holds, timeout, since, what=f"with the text {expected!r}")
        except ScenarioFailure:
            raise ScenarioFailure(f"the field holds {self.field_text()!r} after {timeout} s, "
                                  f"expected {expected!r}") from None
        return self.field_text()

    def field_key_times(self, kind, keycode, since=0):
        """Arrival times (unix seconds) of 'key-down'/'key-up' of an X keycode at the field."""
        out = []
        for _, line in self.field_lines.since(since):
            parts = line.split()
            if len(parts) >= 3 and parts[0] == kind and int(parts[2]) == keycode:
                out.append(int(parts[1]) / 1e9)
        return out

    def field_focus_losses(self, since=0):
        return [line for _, line in self.field_lines.since(since) if line.startswith("focus-out")]

    # ----- sound ------------------------------------------------------------------------

    def speech_wav(self, text, name="speech.wav", voice="pt-br"):
        path = os.path.join(self.root, name)
        subprocess.run(["espeak-ng", "-v", voice, "-s", "150", "-w", path, text], check=True,
                       env=self.env, capture_output=True, timeout=30)
        return path

    def play(self, wav):
        """Plays into the default sink, whose monitor is the virtual microphone; blocks."""
        seconds = os.path.getsize(wav) / (22050 * 2)  # espeak-ng: 22.05 kHz mono 16-bit
        subprocess.run(["paplay", wav], check=True, env=self.env, capture_output=True,
                       timeout=seconds * 2 + 60)

    def recording_files(self):
        return [n for n in os.listdir(self.tmp) if n.startswith(".mirvo-recording-")]
