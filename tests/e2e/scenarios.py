#!/usr/bin/env python3
"""End-to-end scenarios: the real mirvo-recorder on a private headless desktop.

    scenarios.py SCENARIO --bin-dir build/bin --source-dir .

Each scenario builds a fresh world (desktop, home folder, mirvo-platform, the app) and
tears it down again. Set MIRVO_E2E_VERBOSE=1 to see the app's, the platform's and the
text field's output as it happens.
"""

import argparse
import math
import os
import re
import stat
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (HOTKEY_LABEL, ONBOARDING_W, OVERLAY_H, OVERLAY_W, OVERLAY_X, OVERLAY_Y,  # noqa: E402
                     ScenarioFailure, World, check, log)

SPOKEN = "Olá, este é um teste do Mirvo. Hoje o dia está bonito."
# What the platform answers; accents, punctuation and a capital with an accent on purpose:
# the typing path must not lose or change any of them.
TRANSCRIPT = "Olá, este é um teste do Mirvo. É ótimo: ação, coração e pão!"
READY = f"Pronto ({HOTKEY_LABEL})"
BADGE_CENTRE = (OVERLAY_X + OVERLAY_W // 2, OVERLAY_Y + OVERLAY_H // 2)
# Buttons: 30 x 30, 21 px from the top, at the left (discard) and right (finish) ends.
DISCARD_CENTRE = (OVERLAY_X + 15, OVERLAY_Y + 21 + 15)
FINISH_CENTRE = (OVERLAY_X + OVERLAY_W - 15, OVERLAY_Y + 21 + 15)
# Somewhere that is neither the field, the overlay nor the tray.
NEUTRAL_POINTER = (900, 300)


def pieces(text):
    """Words with their trailing whitespace, as the platform streams them."""
    return re.findall(r"\S+\s*", text)


# ----- building blocks ---------------------------------------------------------------------


def signed_in_world(args, transcript=TRANSCRIPT, platform_args=(), compositor=False):
    """Platform up, a stored session for Control+Space, the app ready, the field focused."""
    world = World(args.bin_dir, args.source_dir, compositor=compositor)
    try:
        world.start_platform("--transcript", transcript, *platform_args)
        session = world.signed_in_session()
        world.write_config(auth=session)
        world.start_app()
        world.wait_status(READY, 20)
        world.start_text_field()
        world.move_pointer(*NEUTRAL_POINTER)
        return world, session
    except BaseException:
        world.close()
        raise


class Dictation:
    """One press of the shortcut, seen from outside: marks into every output."""

    def __init__(self, world):
        self.world = world
        self.app_mark = world.mark()
        self.field_mark = world.field_lines.mark()
        self.requests_before = len(world.requests())
        self.overlay = None

    def press(self):
        w = self.world
        w.key_down("Control_L", "space")
        w.wait_status("Gravando...", 10, since=self.app_mark)
        self.overlay = w.wait_until(w.overlay, 5, "the overlay while recording")
        check(w.focused_window() == w.field_wid,
              "the text field lost the X focus when the overlay opened")
        # The capture stream needs a moment after the recorder starts; a user's first word
        # would be lost in it just the same.
        time.sleep(0.4)

    def release(self):
        self.world.key_up("space", "Control_L")

    def speak(self, wav):
        self.press()
        self.world.play(wav)
        time.sleep(0.3)
        self.release()

    def statuses(self):
        return [s for _, s in self.world.statuses(self.app_mark)]

    def new_requests(self):
        return self.world.requests()[self.requests_before:]

    def transcribe_requests(self):
        return [r for r in self.new_requests() if r["path"] == "/api/transcribe"]

    def focus_losses(self):
        return self.world.field_focus_losses(self.field_mark)


def wait_overlay_gone(world, timeout=3):
    world.wait_until(lambda: world.overlay() is None, timeout, "the overlay to disappear")


def check_single_upload(world, request, session_token):
    check(request["method"] == "POST", f"upload method {request['method']}")
    check(request["headers"].get("Authorization") == "Bearer " + session_token,
          "upload is not authorised with the stored session's bearer token")
    names = [p["name"] for p in request["parts"]]
    check(names == ["chunked", "chunk_count", "audio_duration_ms", "audio"],
          f"upload fields {names}")
    fields = {p["name"]: p for p in request["parts"]}
    check(fields["chunked"]["value"] == "false", "chunked is not 'false'")
    check(fields["chunk_count"]["value"] == "1", "chunk_count is not '1'")
    check(re.fullmatch(r"[0-9]+", fields["audio_duration_ms"]["value"]),
          "audio_duration_ms is not a decimal number")
    audio = fields["audio"]
    check(audio["filename"] == "mirvo.wav", f"file name {audio['filename']!r}")
    check(audio["content_type"] == "audio/wav", f"content type {audio['content_type']!r}")
    wav = audio["wav"]
    check(wav["parsed"] and wav["is_16k_mono_16bit"],
          f"uploaded audio is not 16 kHz mono 16-bit WAV: {wav}")
    return int(fields["audio_duration_ms"]["value"]), wav["duration_ms"]


# ----- scenarios ---------------------------------------------------------------------------


def fresh_start_and_login(args):
    with World(args.bin_dir, args.source_dir) as world:
        world.start_platform()
        world.start_app()
        world.wait_status("Configure o Mirvo", 20)
        wid, geometry = world.wait_until(world.onboarding_window, 10, "the onboarding window")
        log(f"onboarding window {wid} at {geometry}")
        check(not os.path.exists(world.config_path), "a fresh start wrote the configuration")

        # Welcome page: "Começar"; account page: "Entrar pelo navegador". The window has
        # the focus, and its buttons are reached with Tab as any keyboard user would.
        world.x("xdotool", "windowfocus", "--sync", str(wid))
        world.x("xdotool", "key", "Tab", "space")
        time.sleep(1.0)
        world.x("xdotool", "key", "Tab", "space")
        mark = 0
        world.wait_status("Login necessário", 10, since=mark)
        # The modal question takes the focus; its default button is "Fazer login no
        # navegador".
        root = world.root_window()
        world.wait_until(lambda: world.focused_window() not in (wid, root, 0, 1), 10,
                         "the login question to take the focus")
        time.sleep(0.3)
        world.x("xdotool", "key", "Return")
        world.wait_status("Aguardando login", 10, since=mark)

        url = world.wait_until(lambda: _first_line(world.opened_urls_file), 10,
                               "the app to ask the desktop to open the login page")
        log(f"the app opened {url}")
        m = re.fullmatch(re.escape(world.platform_url) + r"/desktop-code/([0-9a-f]{32})", url)
        check(m, f"login page URL {url!r} is not the platform's /desktop-code/<32 hex> page")
        state = m.group(1)

        # The user's browser: load the page, press its button (submit its form).
        status, page = world.http("GET", url)
        check(status == 200, f"login page answered HTTP {status}")
        action = re.search(rb'<form method="post" action="([^"]+)"', page)
        check(action, "login page has no form")
        status, _ = world.http("POST", world.platform_url + action.group(1).decode(), b"")
        check(status == 200, f"pressing the login button answered HTTP {status}")

        world.wait_status("Logado: teste@mirvo.local", 15, since=mark)
        # Taps installed: try_install_input_tap replaces the status with "Pronto".
        world.wait_status("Pronto (Fn)", 10, since=mark)

        check(world.config_mode() == 0o600,
              f"configuration file mode is {oct(world.config_mode())}, not 0600")
        config = world.read_config()
        auth = config.get("auth") or {}
        check(auth.get("user_email") == "teste@mirvo.local", f"stored e-mail {auth.get('user_email')!r}")
        check(auth.get("transcribe_audio_url") == world.platform_url + "/api/transcribe",
              "stored transcription URL")
        check(auth.get("supabase_url") == world.platform_url, "stored authentication URL")
        check(config.get("platform_url") == world.platform_url, "stored platform URL")
        for key in ("access_token", "refresh_token", "token_type", "user_id",
                    "supabase_publishable_key"):
            check(auth.get(key), f"stored session lacks {key}")
        # The stored token is the one the platform issued: it is accepted.
        status, body = world.http("POST", auth["transcribe_audio_url"], b"x",
                                  {"Authorization": "Bearer " + auth["access_token"],
                                   "Content-Type": "text/plain"})
        check(status == 400, f"stored access token rejected: HTTP {status} {body[:100]!r}")

        polls = world.platform_requests("/api/desktop-login/poll")
        check(polls, "the app never polled the platform")
        for p in polls:
            check(p["params"].get("state") == state, "poll for another state")
            check(p["headers"].get("Cache-Control") == "no-store", "poll without no-store")
        check(polls[-1]["status"] == 200, "the last poll did not carry the session")
        check(world.app_alive(), "the app ended")


def _first_line(path):
    try:
        with open(path) as f:
            line = f.readline().strip()
        return line or None
    except FileNotFoundError:
        return None


def dictation(args, compositor=False):
    world, session = signed_in_world(args, compositor=compositor)
    with world:
        wav = world.speech_wav(SPOKEN)
        d = Dictation(world)
        d.speak(wav)
        world.wait_status("Concluído", 30, since=d.app_mark)
        overlay_at_done = world.overlay()
        world.wait_field_text(TRANSCRIPT, since=d.field_mark)
        wait_overlay_gone(world)

        check(world.field_text() == TRANSCRIPT,
              f"the field holds {world.field_text()!r}, expected {TRANSCRIPT!r}")
        statuses = d.statuses()
        log(f"statuses: {statuses}")
        writing = statuses.count("Escrevendo...")
        check(writing == len(pieces(TRANSCRIPT)),
              f"{writing} pieces typed, the platform streamed {len(pieces(TRANSCRIPT))}")
        check(statuses[:2] == ["Gravando...", "Transcrevendo..."], f"statuses {statuses}")
        check(statuses[-1] == "Concluído", f"statuses {statuses}")
        # Pieces arrive in order and nothing typed is ever taken back.
        texts = [t for _, t in world.field_texts(d.field_mark)]
        check(all(TRANSCRIPT.startswith(t) for t in texts),
              "the field held text that is not a prefix of the transcript")
        check(overlay_at_done is not None, "the overlay was gone before 'Concluído'")

        uploads = d.transcribe_requests()
        check(len(uploads) == 1, f"{len(uploads)} uploads")
        check(uploads[0]["status"] == 200, f"upload answered {uploads[0]['status']}")
        declared, uploaded = check_single_upload(world, uploads[0], session["access_token"])
        log(f"audio_duration_ms {declared}, uploaded WAV {uploaded} ms")
        check(1500 <= declared <= 20000, f"recorded duration {declared} ms is implausible")

        check(not d.focus_losses(), f"the text field lost the focus: {d.focus_losses()}")
        check(world.focused_window() == world.field_wid, "the text field lost the X focus")
        check(not world.recording_files(), f"recording left behind: {world.recording_files()}")
        check(world.config_mode() == 0o600, "configuration file mode after the session save")
        check(world.app_alive(), "the app ended")


def dictation_composited(args):
    """The same dictation with a compositing manager: the overlay is then a translucent
    window instead of a shaped one."""
    dictation(args, compositor=True)


def overlay_buttons(args):
    world, _ = signed_in_world(args)
    with world:
        wav = world.speech_wav(SPOKEN)

        # Finish from the overlay while the shortcut is still held (with a shortcut trigger
        # that is the only way to reach the button), then let go of the keys.
        d = Dictation(world)
        d.press()
        world.move_pointer(*BADGE_CENTRE)
        time.sleep(0.5)
        world.play(wav)
        world.click(*FINISH_CENTRE)
        check(world.focused_window() == world.field_wid, "clicking the overlay took the focus")
        world.wait_status("Transcrevendo...", 10, since=d.app_mark)
        d.release()
        world.wait_status("Concluído", 30, since=d.app_mark)
        world.wait_field_text(TRANSCRIPT, since=d.field_mark)
        check(world.field_text() == TRANSCRIPT, f"the field holds {world.field_text()!r}")
        check(len(d.transcribe_requests()) == 1, "finish button: not exactly one upload")
        wait_overlay_gone(world)
        world.move_pointer(*NEUTRAL_POINTER)

        # Discard from the overlay: nothing is uploaded, typed or left on disk.
        before = world.field_text()
        d = Dictation(world)
        d.press()
        world.move_pointer(*BADGE_CENTRE)
        time.sleep(0.5)
        world.click(*DISCARD_CENTRE)
        world.wait_status(f"Cancelado ({HOTKEY_LABEL})", 10, since=d.app_mark)
        wait_overlay_gone(world, timeout=1.5)
        d.release()
        time.sleep(1.0)
        check(d.statuses() == ["Gravando...", f"Cancelado ({HOTKEY_LABEL})"],
              f"discard: statuses {d.statuses()}")
        check(not d.transcribe_requests(), "discard: something was uploaded")
        check(world.field_text() == before, "discard: text was typed")
        check(not world.recording_files(), f"discard: recording left {world.recording_files()}")
        world.move_pointer(*NEUTRAL_POINTER)

        # Another key pressed while the shortcut is held cancels, too.
        d = Dictation(world)
        d.press()
        world.key_down("Left")
        world.key_up("Left")
        world.wait_status(f"Cancelado ({HOTKEY_LABEL})", 10, since=d.app_mark)
        d.release()
        time.sleep(1.0)
        check(not d.transcribe_requests(), "key cancel: something was uploaded")
        check(not world.recording_files(), "key cancel: recording left behind")
        check(not world.field_focus_losses(), "the text field lost the focus")
        check(world.app_alive(), "the app ended")


def modifier_released_late(args):
    """The shortcut's key goes up first, its modifier a moment later, as fingers do.

    The recording is finished by the key's release and the text may come back while
    Control is still held; it must still arrive as plain text, and the app's own typing
    must not count as the shortcut."""
    world, _ = signed_in_world(args)
    with world:
        wav = world.speech_wav(SPOKEN)
        d = Dictation(world)
        d.press()
        world.play(wav)
        time.sleep(0.3)
        world.key_up("space")
        world.wait_status("Transcrevendo...", 10, since=d.app_mark)
        time.sleep(1.5)
        world.key_up("Control_L")
        world.wait_status("Concluído", 30, since=d.app_mark)
        world.wait_field_text(TRANSCRIPT, since=d.field_mark)
        time.sleep(1.0)  # room for a second dictation the typing must not start
        check(world.field_text() == TRANSCRIPT,
              f"the field holds {world.field_text()!r}, expected {TRANSCRIPT!r}")
        check(d.statuses().count("Gravando...") == 1,
              f"the app's own typing started another dictation: {d.statuses()}")
        check(world.focused_window() == world.field_wid, "the text field lost the X focus")


def plan_required(args):
    world, _ = signed_in_world(args)
    with world:
        world.control("POST", "/control/faults", {"fail_next": {"status": 402, "count": 1}})
        wav = world.speech_wav(SPOKEN)
        d = Dictation(world)
        d.speak(wav)
        world.wait_status("Plano necessário", 30, since=d.app_mark)
        check(world.overlay() is not None, "no overlay showing the failure")
        wait_overlay_gone(world)
        uploads = d.transcribe_requests()
        check([u["status"] for u in uploads] == [402], f"uploads {[u['status'] for u in uploads]}")
        check(world.field_text() == "", f"text typed after a 402: {world.field_text()!r}")
        world.wait_log(lambda s: "Plano necessário" in s and not s.startswith("status: "), 5,
                       since=d.app_mark, what="logging the plan message")
        check(not world.recording_files(), "recording left behind")


def expired_login_refreshed_once(args):
    world, session = signed_in_world(args)
    with world:
        wav = world.speech_wav(SPOKEN)

        # One 401: the session is refreshed once and the upload repeated.
        world.control("POST", "/control/faults", {"fail_next": {"status": 401, "count": 1}})
        d = Dictation(world)
        d.speak(wav)
        world.wait_status("Concluído", 30, since=d.app_mark)
        world.wait_field_text(TRANSCRIPT, since=d.field_mark)
        check(world.field_text() == TRANSCRIPT, f"the field holds {world.field_text()!r}")
        sequence = [(r["path"], r["status"]) for r in d.new_requests()]
        check(sequence == [("/api/transcribe", 401), ("/auth/v1/token", 200),
                           ("/api/transcribe", 200)], f"requests {sequence}")
        refresh = [r for r in d.new_requests() if r["path"] == "/auth/v1/token"][0]
        check(refresh["params"].get("grant_type") == "refresh_token", "refresh grant type")
        check(refresh["headers"].get("apikey") == session["supabase_publishable_key"],
              "refresh without the publishable key")
        stored = world.read_config()["auth"]
        check(stored["access_token"] != session["access_token"],
              "the refreshed session was not saved")
        check(stored["refresh_token"] != session["refresh_token"], "refresh token not replaced")
        uploads = d.transcribe_requests()
        check(uploads[1]["headers"]["Authorization"] == "Bearer " + stored["access_token"],
              "the repeated upload did not use the refreshed token")
        check(world.config_mode() == 0o600, "configuration file mode after the refresh")

        # Two 401s: still only one refresh, then the user is told to sign in again.
        world.move_pointer(*NEUTRAL_POINTER)
        wait_overlay_gone(world)
        before = world.field_text()
        world.control("POST", "/control/faults", {"fail_next": {"status": 401, "count": 2}})
        d = Dictation(world)
        d.speak(wav)
        world.wait_status("Erro ao transcrever", 30, since=d.app_mark)
        sequence = [(r["path"], r["status"]) for r in d.new_requests()]
        check(sequence == [("/api/transcribe", 401), ("/auth/v1/token", 200),
                           ("/api/transcribe", 401)], f"requests {sequence}")
        world.wait_log(lambda s: s == "Login expirado. Entre novamente.", 5, since=d.app_mark,
                       what="the expired-login message")
        check(world.field_text() == before, "text typed after a failed run")


def no_speech(args):
    world, _ = signed_in_world(args)
    with world:
        d = Dictation(world)
        d.press()
        time.sleep(2.0)
        d.release()
        world.wait_status("Nenhuma fala detectada", 30, since=d.app_mark)
        check(world.overlay() is not None, "no overlay showing 'no speech'")
        wait_overlay_gone(world)
        check(not d.transcribe_requests(), "silence was uploaded")
        check(world.field_text() == "", "text typed for silence")
        check(not world.recording_files(), "recording left behind")
        check(not d.focus_losses(), "the text field lost the focus")


def chunked_recording(args):
    """A recording long enough to be split into chunks.

    The microphone is real time, so a six-minute dictation through the app would take six
    minutes. By default the same recording goes through `mirvo transcribe`, which runs the
    application's transcription worker code on a file; MIRVO_E2E_LONG=1 dictates it into
    the running app in real time instead.
    """
    # The seam repeats three words, the shortest overlap the merger removes.
    chunk_texts = ["primeira parte do texto longo que continua assim",
                   "que continua assim na segunda parte do ditado"]
    edited = "Texto longo editado pela plataforma."
    world = World(args.bin_dir, args.source_dir)
    with world:
        world.start_platform()
        session = world.signed_in_session()
        world.control("POST", "/control/transcripts", {"texts": chunk_texts + [edited]})
        long_wav, long_ms = _long_speech(world, minutes=5.6)
        requests_before = len(world.requests())

        if os.environ.get("MIRVO_E2E_LONG") == "1":
            world.write_config(auth=session)
            world.start_app()
            world.wait_status(READY, 20)
            world.start_text_field()
            d = Dictation(world)
            d.speak(long_wav)
            world.wait_status("Concluído", 120, since=d.app_mark)
            world.wait_field_text(edited, since=d.field_mark)
            check(world.field_text() == edited, f"the field holds {world.field_text()!r}")
        else:
            world.write_config(auth=session)
            run = subprocess.run([os.path.join(world.bin_dir, "mirvo"), "transcribe", long_wav,
                                  "--config", world.config_path],
                                 env=world.env, capture_output=True, text=True, timeout=120)
            check(run.returncode == 0, f"mirvo transcribe failed: {run.stderr}")
            check(run.stdout.strip() == edited, f"mirvo transcribe printed {run.stdout!r}")

        uploads = [r for r in world.requests()[requests_before:] if r["path"] == "/api/transcribe"]
        kinds = [r.get("kind") for r in uploads]
        log(f"uploads: {kinds}")
        check(len(uploads) == 3 and kinds == ["transcribe_chunk", "transcribe_chunk", "edit_transcription"],
              f"expected two chunk uploads and one edit request, got {kinds}")
        for u in uploads[:2]:
            parts = {p["name"]: p for p in u["parts"]}
            check([p["name"] for p in u["parts"]] == ["operation", "audio"], "chunk fields")
            check(parts["operation"]["value"] == "transcribe_chunk", "chunk operation")
            wav = parts["audio"]["wav"]
            check(wav["is_16k_mono_16bit"], f"chunk audio {wav}")
            check(wav["duration_ms"] <= 5 * 60 * 1000 + 3000, f"chunk too long: {wav}")
        edit = {p["name"]: p["value"] for p in uploads[2]["parts"]}
        declared = int(edit.get("audio_duration_ms", "0"))
        check(abs(declared - long_ms) < 1500 if not os.environ.get("MIRVO_E2E_LONG") else
              declared > 5 * 60 * 1000, f"edit audio_duration_ms {declared}, audio {long_ms} ms")
        check(edit.get("operation") == "edit_transcription", "edit operation")
        check(edit.get("chunked") == "true" and edit.get("chunk_count") == "2", f"edit {edit}")
        check(edit.get("transcription") ==
              "primeira parte do texto longo que continua assim na segunda parte do ditado",
              f"merged text {edit.get('transcription')!r}")


def _long_speech(world, minutes):
    """Several minutes of speech: one spoken paragraph repeated with sox."""
    one = world.speech_wav(
        "Este é um ditado longo para o Mirvo. Ele continua falando sobre o tempo, "
        "o trabalho e as coisas do dia, sem parar por muito tempo entre as frases.",
        name="paragraph.wav")
    info = subprocess.run(["soxi", "-D", one], capture_output=True, text=True, check=True)
    copies = math.ceil(minutes * 60 / float(info.stdout))
    out = os.path.join(world.root, "long.wav")
    subprocess.run(["sox", *([one] * copies), out], check=True, capture_output=True, timeout=60)
    info = subprocess.run(["soxi", "-D", out], capture_output=True, text=True, check=True)
    return out, float(info.stdout) * 1000


def logout(args):
    world, _ = signed_in_world(args)
    with world:
        mark = world.mark()
        world.open_tray_menu()
        # First enabled item is "Entrar na plataforma", the second "Sair da conta".
        world.x("xdotool", "key", "Down", "Down", "Return")
        world.wait_status("Login necessário", 10, since=mark)
        check(world.read_config().get("auth") is None, "the session is still stored")
        check(world.config_mode() == 0o600, "configuration file mode after logout")
        world.wait_until(world.onboarding_window, 10, "the onboarding window after logout")
        # The taps are gone: the shortcut does nothing now.
        world.focus_text_field()
        mark = world.mark()
        world.key_down("Control_L", "space")
        time.sleep(1.5)
        world.key_up("space", "Control_L")
        check(world.statuses(mark) == [], f"the shortcut still acts: {world.statuses(mark)}")
        check(world.overlay() is None, "an overlay opened after logout")
        check(world.app_alive(), "the app ended")


def first_run_without_fn(args):
    """A first run where no keyboard reports Fn (these desktops have no /dev/input keyboards):
    the onboarding's permissions page says so and records Control+Space right there, before
    the test; then a dictation works with it."""
    with World(args.bin_dir, args.source_dir) as world:
        world.start_platform("--transcript", TRANSCRIPT)
        session = world.signed_in_session()
        world.write_config(auth=session, hotkey=False, onboarded=False)
        world.start_app()
        world.wait_status("Pronto (Fn)", 20)
        wid, geometry = world.wait_until(world.onboarding_window, 10, "the onboarding window")
        shots = os.path.join(args.bin_dir, os.pardir, "screenshots")
        os.makedirs(shots, exist_ok=True)
        time.sleep(0.5)  # the first paint
        world.x("import", "-window", str(wid), os.path.join(shots, "onboarding-fn-unreadable.png"))

        # Permissions page: "Gravar atalho" sits at the right end of the sentence below the
        # three rows (16 px window padding, 8 px gaps; the button is ~126 x 26 px).
        mark = world.mark()
        world.click(geometry["x"] + ONBOARDING_W - 16 - 60, geometry["y"] + 317)
        world.wait_status("Pressione o novo atalho", 10, since=mark)
        world.key_down("Control_L", "space")
        world.key_up("space", "Control_L")
        world.wait_status(READY, 10, since=mark)
        trigger = world.read_config().get("trigger")
        check(trigger == {"hotkey": {"key_code": 49, "modifiers": 0x40000}},
              f"stored trigger {trigger!r}")
        check(world.onboarding_window() is not None, "the onboarding window closed")
        time.sleep(0.5)
        world.x("import", "-window", str(wid), os.path.join(shots, "onboarding-after-shortcut.png"))

        fn_errors = [t for _, t in world.app_lines.since(0) if "Fn HID tap" in t]
        check(len(fn_errors) == 1, f"the Fn monitor's error is not logged once: {fn_errors}")

        world.start_text_field()
        world.move_pointer(*NEUTRAL_POINTER)
        d = Dictation(world)
        d.speak(world.speech_wav(SPOKEN))
        world.wait_status("Concluído", 30, since=d.app_mark)
        world.wait_field_text(TRANSCRIPT, since=d.field_mark)
        check(world.field_text() == TRANSCRIPT,
              f"the field holds {world.field_text()!r}, expected {TRANSCRIPT!r}")
def _failed_folder(world):
    return os.path.join(world.home, ".local", "state", "Mirvo Recorder", "failed")


def _kept_recordings(world):
    folder = _failed_folder(world)
    if not os.path.isdir(folder):
        return []
    return sorted(n for n in os.listdir(folder) if n.endswith(".wav"))


def failed_dictation_retry(args):
    """A dictation whose upload fails keeps its recording; "Tentar novamente (1)" in the
    tray menu transcribes it again, types the text and lets the file go."""
    world, _ = signed_in_world(args)
    with world:
        world.control("POST", "/control/faults", {"fail_next": {"status": 503, "count": 1}})
        wav = world.speech_wav(SPOKEN)
        d = Dictation(world)
        d.speak(wav)
        world.wait_status("Erro ao transcrever", 30, since=d.app_mark)
        world.wait_log(lambda s: s == "retry: 1", 5, since=d.app_mark, what="the retry count 1")
        kept = _kept_recordings(world)
        check(len(kept) == 1, f"kept recordings {kept}")
        path = os.path.join(_failed_folder(world), kept[0])
        check(stat.S_IMODE(os.stat(path).st_mode) == 0o600, "kept recording is not mode 0600")
        check(stat.S_IMODE(os.stat(_failed_folder(world)).st_mode) == 0o700,
              "the folder of kept recordings is not mode 0700")
        check(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.\d{3}Z\.wav", kept[0]),
              f"kept recording name {kept[0]!r}")
        check(not world.recording_files(), "the recording was copied, not moved")
        check(world.field_text() == "", f"text typed after a failed run: {world.field_text()!r}")
        wait_overlay_gone(world)

        # The fault is off again.
        mark = world.mark()
        world.open_tray_menu()
        # "Entrar na plataforma", "Sair da conta", "Mecanismo de transcrição...", "Testar
        # gravação (3s)", then "Tentar novamente (1)".
        world.x("xdotool", "key", "Down", "Down", "Down", "Down", "Down", "Return")
        world.wait_status("Transcrevendo...", 10, since=mark)
        world.wait_until(world.overlay, 5, "the overlay while retrying")
        world.wait_status("Concluído", 30, since=mark)
        world.wait_field_text(TRANSCRIPT)
        check(world.field_text() == TRANSCRIPT,
              f"the field holds {world.field_text()!r}, expected {TRANSCRIPT!r}")
        world.wait_log(lambda s: s == "retry: 0", 5, since=mark, what="the retry count 0")
        check(_kept_recordings(world) == [], f"kept recordings after the retry: {_kept_recordings(world)}")
        uploads = [r for r in world.requests() if r["path"] == "/api/transcribe"]
        check([u["status"] for u in uploads] == [503, 200], f"uploads {[u['status'] for u in uploads]}")
        wait_overlay_gone(world)
        check(world.app_alive(), "the app ended")


def broken_config_kept_aside(args):
    """A configuration file that does not parse is renamed aside, not overwritten."""
    world = World(args.bin_dir, args.source_dir)
    with world:
        world.start_platform()
        world.write_config(auth=world.signed_in_session())
        with open(world.config_path) as f:
            text = f.read()
        broken = text[:text.rindex("}")] + ",}"  # one stray comma from a hand edit
        with open(world.config_path, "w") as f:
            f.write(broken)
        world.start_app()
        world.wait_until(world.onboarding_window, 20, "the onboarding window")
        world.wait_log(lambda s: "does not parse (" in s and ".broken-" in s, 5,
                       what="the start-up line about the broken configuration")
        folder = os.path.dirname(world.config_path)
        aside = [n for n in os.listdir(folder) if re.fullmatch(r"config\.json\.broken-\d+", n)]
        check(len(aside) == 1, f"files beside the configuration: {os.listdir(folder)}")
        kept = os.path.join(folder, aside[0])
        with open(kept) as f:
            check(f.read() == broken, "the broken file was not kept byte for byte")
        check(stat.S_IMODE(os.stat(kept).st_mode) == 0o600, "the kept file is not mode 0600")
        world.wait_status("Configure o Mirvo", 10)
        check(world.app_alive(), "the app ended")


ENGINE_KEY = "sk-e2e-not-a-real-key"
ENGINE_ROUTE = "/v1/audio/transcriptions"


def own_engine(args):
    """An OpenAI-compatible engine of the user's own and no platform session: the app is
    ready, a dictation goes to the engine and types its text; the settings dialog (tray
    menu) tests the engine with its sample recording and saves it again."""
    world = World(args.bin_dir, args.source_dir)
    with world:
        world.start_platform("--transcript", TRANSCRIPT, "--engine-key", ENGINE_KEY)
        engine = {"kind": "openai-compatible", "base_url": world.platform_url + "/v1",
                  "api_key": ENGINE_KEY, "model": "whisper-1", "language": "pt"}
        world.write_config(auth=None, engine=engine)
        world.start_app()
        world.wait_status(READY, 20)
        check(world.onboarding_window() is None, "the onboarding opened although an engine is set")
        world.start_text_field()
        world.move_pointer(*NEUTRAL_POINTER)

        wav = world.speech_wav(SPOKEN)
        d = Dictation(world)
        d.speak(wav)
        world.wait_status("Concluído", 30, since=d.app_mark)
        world.wait_field_text(TRANSCRIPT, since=d.field_mark)
        check(world.field_text() == TRANSCRIPT,
              f"the field holds {world.field_text()!r}, expected {TRANSCRIPT!r}")
        check(not d.transcribe_requests(), "the platform's own route was used")
        sent = [r for r in d.new_requests() if r["path"] == ENGINE_ROUTE]
        check(len(sent) == 1, f"{len(sent)} requests to the engine")
        check(sent[0]["status"] == 200, f"the engine answered {sent[0]['status']}")
        check(sent[0]["headers"].get("Authorization") == "Bearer " + ENGINE_KEY,
              "the engine request does not carry the key")
        fields = {p["name"]: p for p in sent[0]["parts"]}
        check(fields.get("model", {}).get("value") == "whisper-1", f"form {list(fields)}")
        check(fields.get("language", {}).get("value") == "pt", f"form {list(fields)}")
        check(fields["file"]["wav"]["is_16k_mono_16bit"], "the recording is not 16 kHz mono")
        wait_overlay_gone(world)

        # "Mecanismo de transcrição..." is the third enabled item of the tray menu.
        mark = world.mark()
        before = len(world.requests())
        world.open_tray_menu()
        world.x("xdotool", "key", "Down", "Down", "Down", "Return")
        wid, geometry = world.wait_until(lambda: world.app_window_named("Mirvo Recorder"), 10,
                                         "the engine settings dialog")
        log(f"engine settings dialog {wid} at {geometry}")
        world.x("xdotool", "windowfocus", "--sync", str(wid))
        world.x("xdotool", "key", "alt+t")  # Testar
        tests = world.wait_until(
            lambda: [r for r in world.requests()[before:]
                     if r["path"] == ENGINE_ROUTE and r.get("status")], 20,
            "the dialog's test request")
        check(len(tests) == 1 and tests[0]["status"] == 200, f"test requests {tests}")
        sample = {p["name"]: p for p in tests[0]["parts"]}["file"]["wav"]
        check(sample["is_16k_mono_16bit"] and 1500 <= sample["duration_ms"] <= 4000,
              f"the test did not send the bundled sample: {sample}")

        world.x("xdotool", "key", "alt+s")  # Salvar
        world.wait_status(READY, 10, since=mark)
        world.wait_until(lambda: world.app_window_named("Mirvo Recorder") is None, 10,
                         "the dialog to close after saving")
        stored = world.read_config().get("engine") or {}
        check(all(stored.get(k) == v for k, v in engine.items()), f"stored engine {stored!r}")
        check(world.read_config().get("auth") is None, "a session appeared")
        check(world.config_mode() == 0o600, f"configuration mode {oct(world.config_mode())}")
        leaked = [t for _, t in world.app_lines.since(0) if ENGINE_KEY in t]
        check(not leaked, f"the key appears in the log: {leaked[:3]}")
        check(world.app_alive(), "the app ended")


SCENARIOS = {f.__name__: f for f in (
    fresh_start_and_login, dictation, dictation_composited, overlay_buttons,
    modifier_released_late, plan_required, expired_login_refreshed_once, no_speech,
    chunked_recording, logout, first_run_without_fn, failed_dictation_retry,
    broken_config_kept_aside, own_engine)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    args = parser.parse_args()
    started = time.time()
    try:
        SCENARIOS[args.scenario](args)
    except ScenarioFailure as failure:
        log(f"FAIL {args.scenario}: {failure}")
        return 1
    except Exception:
        traceback.print_exc()
        log(f"ERROR {args.scenario}")
        return 1
    log(f"PASS {args.scenario} in {time.time() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
