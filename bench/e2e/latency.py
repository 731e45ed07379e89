#!/usr/bin/env python3
"""Latency and footprint of the real mirvo-recorder on a private headless desktop.

    bench/e2e/latency.py --bin-dir build/bin [--runs 3] [--seconds 10] [--idle-seconds 60]

Prints figures; asserts nothing about them. Every time is taken from outside the app:

- the key press and release of the shortcut as the focused text field receives them;
- the status line, which MIRVO_TRACE_STATUS=1 writes on standard error (each line stamped
  when it arrives): "Gravando..." (recorder started), "Transcrevendo..." (the stop has run
  and the file went to the transcription worker), "Escrevendo..." (a TranscriptReady is
  being typed) and "Concluído";
- a loopback TCP relay between the app and mirvo-platform's transcription endpoint, which
  stamps the first byte of each upload (the upload starting);
- the text field the dictation types into, which stamps every change of its content;
- the recording file in the app's TMPDIR, polled every millisecond: the first time it grows
  past its WAV header is the first captured audio sample reaching the disk;
- /proc/<pid>/stat and /proc/<pid>/status for idle CPU and resident memory.

The dictation uses the Control+Space shortcut, whose release finishes the recording at
once; with the Fn trigger the same stop runs 600 ms after the release (the lock window).
"""

import argparse
import os
import socket
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
from harness import HOTKEY_LABEL, World  # noqa: E402

SPEECH = ("Bom dia. Este é um ditado de dez segundos para medir o tempo do Mirvo. "
          "Falamos sobre o trabalho, o tempo e as coisas do dia, sem pressa, "
          "até o fim da gravação de teste.")
TRANSCRIPT = ("Bom dia. Este é um ditado de dez segundos para medir o tempo do Mirvo. "
              "Falamos sobre o trabalho e as coisas do dia.")


SPACE_KEYCODE = 65  # X keycodes of the default keymap
CONTROL_L_KEYCODE = 37


class StampingRelay:
    """Loopback TCP relay that notes when each connection's first request bytes arrive."""

    def __init__(self, target_port):
        self.target_port = target_port
        self.server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(16)
        self.port = self.server.getsockname()[1]
        self.requests = []  # (unix seconds of the first byte, request line)
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        upstream = socket.create_connection(("127.0.0.1", self.target_port))
        for s in (client, upstream):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=self._pump, args=(upstream, client), daemon=True).start()
        first = True
        buffered = b""
        while True:
            data = client.recv(65536)
            if not data:
                break
            if first:
                stamp = time.time()
                first = False
            if buffered is not None:
                buffered += data
                if b"\r\n" in buffered:
                    line = buffered.split(b"\r\n", 1)[0].decode("latin-1")
                    with self.lock:
                        self.requests.append((stamp, line))
                    buffered = None
            upstream.sendall(data)
        try:
            upstream.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    @staticmethod
    def _pump(source, sink):
        while True:
            try:
                data = source.recv(65536)
            except OSError:
                break
            if not data:
                break
            try:
                sink.sendall(data)
            except OSError:
                break
        for s in (source, sink):
            try:
                s.close()
            except OSError:
                pass

    def uploads_since(self, t):
        with self.lock:
            return [stamp for stamp, line in self.requests
                    if stamp >= t and line.startswith("POST ")]


def watch_recording_file(directory, stop, found):
    """Polls for the recording file; notes when it appears and when it first holds audio."""
    appeared = None
    while not stop.is_set():
        for name in os.listdir(directory):
            if not name.startswith(".mirvo-recording-"):
                continue
            try:
                size = os.path.getsize(os.path.join(directory, name))
            except OSError:
                continue
            now = time.time()
            if appeared is None:
                appeared = now
                found["appeared"] = now
            if size > 44:
                found["first_audio"] = now
                return
        time.sleep(0.001)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])  # utime + stime
    return ticks / os.sysconf("SC_CLK_TCK")


def memory_kib(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0])
    return values


def speech_of(world, seconds):
    raw = world.speech_wav(SPEECH, name="long-speech.wav")
    out = os.path.join(world.root, "speech-10s.wav")
    # Exactly `seconds` long: cut, or padded with silence at the end.
    subprocess.run(["sox", raw, out, "pad", "0", str(seconds), "trim", "0", str(seconds)],
                   check=True, capture_output=True)
    return out


def one_dictation(world, relay, wav, seconds):
    app_mark = world.mark()
    field_mark = world.field_lines.mark()
    stop_watch = threading.Event()
    found = {}
    watcher = threading.Thread(target=watch_recording_file, args=(world.tmp, stop_watch, found),
                               daemon=True)
    watcher.start()
    world.key_down("Control_L", "space")
    t_press = time.time()
    _, t_recording, _ = world.wait_status("Gravando...", 10, since=app_mark)
    # Speech plays for the whole hold; the hold is `seconds` long from the press.
    player = subprocess.Popen(["paplay", wav], env=world.env)
    time.sleep(max(0.0, t_press + seconds - time.time()))
    t_release_call = time.time()
    world.key_up("space", "Control_L")
    t_release = time.time()
    _, t_stop, _ = world.wait_status("Transcrevendo...", 10, since=app_mark)
    _, t_writing, _ = world.wait_status("Escrevendo...", 60, since=app_mark)
    _, t_done, _ = world.wait_status("Concluído", 60, since=app_mark)
    player.wait()
    stop_watch.set()
    watcher.join()
    ms = lambda a, b: (b - a) * 1000.0  # noqa: E731
    # The key events as an X client saw them arrive (the field has the focus).
    downs = world.field_key_times("key-down", SPACE_KEYCODE, field_mark)
    ups = world.field_key_times("key-up", SPACE_KEYCODE, field_mark)
    if downs:
        t_press = downs[0]
    # X auto-repeat sends release/press pairs while the key is held, and the text typed
    # afterwards has spaces of its own: the release is the last one before Control's.
    control_ups = world.field_key_times("key-up", CONTROL_L_KEYCODE, field_mark)
    if control_ups:
        ups = [t for t in ups if t <= control_ups[0]]
    if ups:
        t_release = ups[-1]
    uploads = relay.uploads_since(t_release_call)
    typed = [t for t, text in world.field_texts(field_mark) if text]
    request = [r for r in world.requests() if r["path"] == "/api/transcribe"][-1]
    duration = int({p["name"]: p.get("value") for p in request["parts"]}["audio_duration_ms"])
    return {
        "press to 'Gravando...' (recorder started)": ms(t_press, t_recording),
        "press to recording file created": ms(t_press, found["appeared"]) if "appeared" in found else None,
        "press to first audio in the file": ms(t_press, found["first_audio"]) if "first_audio" in found else None,
        "audio missing from the hold (hold - recorded)": ms(t_press, t_release) - duration,
        "release to stop ('Transcrevendo...')": ms(t_release, t_stop),
        "stop to upload start": ms(t_stop, uploads[0]) if uploads else None,
        "stop to first TranscriptReady ('Escrevendo...')": ms(t_stop, t_writing),
        "stop to first character in the field": ms(t_stop, typed[0]) if typed else None,
        "stop to 'Concluído'": ms(t_stop, t_done),
        "recorded audio_duration_ms": duration,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin-dir", default=os.path.join(SOURCE_DIR, "build", "bin"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--idle-seconds", type=float, default=60.0)
    args = parser.parse_args()

    with World(args.bin_dir, SOURCE_DIR) as world:
        world.start_platform("--transcript", TRANSCRIPT)
        session = world.signed_in_session()
        platform_port = int(world.platform_url.rsplit(":", 1)[1])
        relay = StampingRelay(platform_port)
        session["transcribe_audio_url"] = f"http://127.0.0.1:{relay.port}/api/transcribe"
        world.write_config(auth=session)
        t0 = time.time()
        world.start_app()
        _, t_ready, _ = world.wait_status(f"Pronto ({HOTKEY_LABEL})", 30)
        print(f"start-up to 'Pronto': {(t_ready - t0) * 1000:.0f} ms")
        pid = world.app.pid
        world.start_text_field()
        world.move_pointer(900, 300)
        time.sleep(2.0)  # let start-up work settle before measuring idle

        before = memory_kib(pid)
        c0, w0 = cpu_seconds(pid), time.time()
        time.sleep(args.idle_seconds)
        c1, w1 = cpu_seconds(pid), time.time()
        idle_cpu = 100.0 * (c1 - c0) / (w1 - w0)
        print(f"idle CPU over {w1 - w0:.0f} s (logged in, no dictation): {idle_cpu:.2f} % of one core")
        print(f"resident memory idle: {before['VmRSS'] / 1024:.1f} MiB")

        wav = speech_of(world, args.seconds)
        results = []
        for i in range(args.runs):
            r = one_dictation(world, relay, wav, args.seconds)
            results.append(r)
            print(f"\nrun {i + 1}:")
            for key, value in r.items():
                print(f"  {key}: {'n/a' if value is None else f'{value:.0f}'}")
            time.sleep(1.5)

        after = memory_kib(pid)
        print(f"\nresident memory after {args.runs} dictations: {after['VmRSS'] / 1024:.1f} MiB "
              f"(peak {after['VmHWM'] / 1024:.1f} MiB)")
        print(f"\nmedian of {args.runs} runs (ms):")
        for key in results[0]:
            values = [r[key] for r in results if r[key] is not None]
            if values:
                print(f"  {key}: {statistics.median(values):.0f}"
                      f"  (min {min(values):.0f}, max {max(values):.0f})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
