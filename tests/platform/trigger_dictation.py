"""Whole dictations driven through the session bus, as a compositor key binding does it.

The real mirvo-recorder on a private headless desktop (the end-to-end suite's `World`),
with a private D-Bus session bus this script starts: `mirvo trigger press` / `release`
(hold to talk) and `mirvo trigger toggle` twice (a GNOME custom shortcut) each produce a
recording that mirvo-platform transcribes and the app types into the focused text field;
`cancel` throws one away; a second instance leaves the bus name to the first.
"""

import argparse
import os
import subprocess
import sys
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from harness import HOTKEY_LABEL, Lines, ScenarioFailure, World, check, log  # noqa: E402

SPOKEN = "Olá, este é um teste do Mirvo. Hoje o dia está bonito."
TRANSCRIPT = "Ditado pelo atalho do compositor, sem tocar no teclado. "
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def start_session_bus(world):
    """A bus daemon of the world's own (no service activation): its address."""
    bus_dir = os.path.join(world.root, "bus")
    os.makedirs(bus_dir, mode=0o700)
    config = os.path.join(bus_dir, "bus.conf")
    with open(config, "w") as f:
        f.write(BUS_CONFIG.format(dir=bus_dir))
    daemon = world._spawn("dbus-daemon", ["dbus-daemon", "--config-file=" + config, "--nofork",
                                          "--print-address=1"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    address = daemon.stdout.readline().decode().strip()
    check(address.startswith("unix:"), f"dbus-daemon printed no address ({address!r})")
    world.env["DBUS_SESSION_BUS_ADDRESS"] = address
    return address


def trigger(world, verb):
    """`mirvo trigger VERB` as a key binding runs it; its time in milliseconds."""
    started = time.monotonic()
    result = subprocess.run([os.path.join(world.bin_dir, "mirvo"), "trigger", verb],
                            env=world.env, capture_output=True, text=True, timeout=30)
    elapsed_ms = (time.monotonic() - started) * 1000
    check(result.returncode == 0,
          f"mirvo trigger {verb} exited with {result.returncode}: {result.stderr.strip()}")
    return elapsed_ms


def check_dictation(world, app_mark, field_mark, expected_text, recording_status):
    world.wait_status("Concluído", 30, since=app_mark)
    world.wait_field_text(expected_text, since=field_mark)
    statuses = [s for _, s in world.statuses(app_mark)]
    log(f"statuses: {statuses}")
    check(statuses[0] == "Gravando...", f"statuses {statuses}")
    check(recording_status in statuses, f"no {recording_status!r} in {statuses}")
    check("Transcrevendo..." in statuses, f"statuses {statuses}")
    check(not world.field_focus_losses(field_mark), "the text field lost the focus")
    check(world.focused_window() == world.field_wid, "the text field lost the X focus")
    check(not world.recording_files(), f"recording left behind: {world.recording_files()}")


def run(args):
    with World(args.bin_dir, args.source_dir) as world:
        start_session_bus(world)
        world.start_platform("--transcript", TRANSCRIPT)
        session = world.signed_in_session()
        world.write_config(auth=session)
        world.start_app()
        world.wait_log(lambda s: s == "D-Bus control interface ready: br.com.mirvo.Recorder", 20,
                       what="the control interface")
        world.wait_status(f"Pronto ({HOTKEY_LABEL})", 20)
        world.start_text_field()
        world.move_pointer(900, 300)
        wav = world.speech_wav(SPOKEN)

        # Hold to talk: the binding's press and its release.
        app_mark, field_mark = world.mark(), world.field_lines.mark()
        press_ms = trigger(world, "press")
        world.wait_status("Gravando...", 10, since=app_mark)
        world.wait_until(world.overlay, 5, "the overlay while recording")
        world.play(wav)
        release_ms = trigger(world, "release")
        world.wait_log(lambda s: s == "D-Bus trigger release", 5, since=app_mark,
                       what="the release")
        check_dictation(world, app_mark, field_mark, TRANSCRIPT, "Transcrevendo...")
        log(f"mirvo trigger press took {press_ms:.0f} ms, release {release_ms:.0f} ms")

        # Toggle (a GNOME custom shortcut): the first call starts a locked recording, the
        # second finishes it.
        app_mark, field_mark = world.mark(), world.field_lines.mark()
        trigger(world, "toggle")
        world.wait_status("Gravando (Fn travado)", 10, since=app_mark)
        world.play(wav)
        check("Transcrevendo..." not in [s for _, s in world.statuses(app_mark)],
              "the locked recording stopped by itself")
        trigger(world, "toggle")
        check_dictation(world, app_mark, field_mark, TRANSCRIPT * 2, "Gravando (Fn travado)")

        # Cancel: a recording started and thrown away, nothing uploaded.
        uploads_before = len(world.platform_requests("/api/transcribe"))
        app_mark = world.mark()
        trigger(world, "toggle")
        world.wait_status("Gravando (Fn travado)", 10, since=app_mark)
        trigger(world, "cancel")
        world.wait_status(f"Cancelado ({HOTKEY_LABEL})", 10, since=app_mark)
        check(len(world.platform_requests("/api/transcribe")) == uploads_before,
              "a cancelled recording was uploaded")
        check(not world.recording_files(), "the cancelled recording was left behind")
        check(world.app_alive(), "the app ended")

        # A second instance says the name is taken and leaves it to the first, which goes
        # on answering.
        second = world._spawn("second mirvo-recorder",
                              [os.path.join(world.bin_dir, "mirvo-recorder")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        Lines(second.stderr, "second app").wait_for(
            lambda s: s.startswith("D-Bus name br.com.mirvo.Recorder is owned by another "
                                   "process (is Mirvo Recorder already running?)"),
            20, what="about the name being taken")
        second.terminate()
        second.wait(timeout=10)
        app_mark = world.mark()
        trigger(world, "toggle")
        world.wait_status("Gravando (Fn travado)", 10, since=app_mark)
        trigger(world, "cancel")
        world.wait_status(f"Cancelado ({HOTKEY_LABEL})", 10, since=app_mark)

        # The app quits: the command says so.
        world.app.terminate()
        world.app.wait(timeout=10)
        result = subprocess.run([os.path.join(world.bin_dir, "mirvo"), "trigger", "press"],
                                env=world.env, capture_output=True, text=True, timeout=30)
        check(result.returncode == 1 and "Mirvo Recorder is not running" in result.stderr,
              f"with the app gone: exit {result.returncode}, {result.stderr.strip()!r}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    args = parser.parse_args()
    started = time.time()
    try:
        run(args)
    except ScenarioFailure as failure:
        log(f"FAIL trigger_dictation: {failure}")
        return 1
    except Exception:
        traceback.print_exc()
        log("ERROR trigger_dictation")
        return 1
    log(f"PASS trigger_dictation in {time.time() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
