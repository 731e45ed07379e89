// One dictation, as the application thread sees it: the table of states and what the
// transcription worker reports.
#include <functional>

#include "app_harness.h"

namespace mirvo {
namespace {

using testing::AppHarness;
using testing::milliseconds;

// What the test checks at a point of a scenario. Unset fields are not checked.
struct Expect {
  // Values are given by position, so a {} in a row leaves that field unset and the check is
  // skipped. An empty string is a set value: typed given as "" asserts that nothing was typed.
  std::optional<std::string> status;
  std::optional<bool> recording;
  std::optional<bool> transcribing;
  std::optional<int> runs;                             // transcriptions handed to the worker
  std::optional<std::optional<OverlayState>> overlay;  // none inside: no overlay window
  std::optional<std::string> typed;
};

// A pause between commands, passed to the harness's wait. It is its own type so that the Step
// variant can tell a delay from a command or a check.
struct Wait {
  milliseconds by;
};

using Step = std::variant<AppCommand, Wait, Expect>;

// One row of the table. The steps run in order against a single application, so each Expect sees
// the effect of everything before it. A null setup means the ready configuration is used as it is.
struct Scenario {
  const char* name;
  std::function<void(AppHarness&)> setup;
  std::vector<Step> steps;
};

// Typed as the inner optional on purpose: assigned to Expect::overlay it gives a set outer value
// with nothing inside, which asserts that no window is open. A bare std::nullopt or {} there would
// mean that the overlay is not checked at all.
constexpr std::optional<OverlayState> kNoOverlay = std::nullopt;
// The unit in which the rows measure how long an overlay stays before it hides. The recorder
// failure row, for example, still sees the overlay after 18 ticks (594 ms) and finds it gone after
// one more (627 ms).
constexpr milliseconds kTick{33};

// Plays one scenario on a fresh AppHarness, so no state passes from one row to the next. The
// checks are EXPECTs, so a failed step does not stop the later ones, and one early mistake can
// show up as several failures.
void run(const Scenario& s) {
  SCOPED_TRACE(s.name);
  AppHarness h;
  h.launch(testing::ready_config());
  // Setup runs after the launch, so a denied permission or a broken microphone affects only the
  // commands of the scenario and not the start-up. The test for null is needed because calling an
  // empty std::function throws.
  if (s.setup) s.setup(h);
  int index = 0;
  for (const Step& step : s.steps) {
    // The index counts from 0 and includes waits and checks as well as commands. In {press,
    // recording(), Wait, ...} a failure reported at step 1 is the first Expect, not the second
    // command.
    SCOPED_TRACE("step " + std::to_string(index++));
    if (const auto* c = std::get_if<AppCommand>(&step)) {
      h.send(*c);
    } else if (const auto* w = std::get_if<Wait>(&step)) {
      h.wait(w->by);
    } else {
      // Step has three alternatives and the two branches above have ruled out the others, so this
      // std::get cannot throw. A new alternative added to Step needs a branch of its own before
      // this one.
      const auto& e = std::get<Expect>(step);
      if (e.status) {
        EXPECT_EQ(h.status(), *e.status);
      }
      if (e.recording) {
        EXPECT_EQ(h.app->active_recording().has_value(), *e.recording);
      }
      if (e.transcribing) {
        EXPECT_EQ(h.app->transcribing(), *e.transcribing);
      }
      if (e.runs) {
        EXPECT_EQ(static_cast<int>(h.fp.transcriber.spawned.size()), *e.runs);
      }
      if (e.overlay) {
        // Only the outer optional is removed here. What remains may itself be empty, and it then
        // compares equal only when the harness reports no overlay state.
        EXPECT_EQ(h.overlay_state(), *e.overlay);
      }
      if (e.typed) {
        EXPECT_EQ(h.fp.text.typed, *e.typed);
      }
    }
  }
}

// The expectation for a running recording; pass the locked status for a locked one. The run count
// and the typed text stay unchecked, so it also fits a second dictation, when one run has already
// been handed over.
Expect recording(const char* status = "Gravando...") {
  return {status, true, false, std::nullopt, OverlayState::Recording, std::nullopt};
}

// Fits only the first run of a scenario before any text has arrived, because it demands exactly
// one run and nothing typed. Rows that reach a second run spell out their own Expect, as the last
// one does with 2.
const Expect kTranscribing{"Transcrevendo...", false, true, 1, OverlayState::Transcribing, ""};

// Times in the rows add up from step to step. In the re-arm row the releases come at 0 and 500 ms;
// at 1000 ms the first stop, due at 600, has passed without effect, and the second ends the
// recording at 1100. In the row about the 3 s timer, the test recording is cancelled at 1000 ms
// and another begins; the timer still fires at 3000 ms and ends the new recording after only 2 s.
std::vector<Scenario> dictation_table() {
  // Held as AppCommand so that the rows can list them directly as steps. Commands written inside a
  // row are wrapped in AppCommand(...) for the same reason: the variant then has an exact
  // alternative to pick.
  const AppCommand press = cmd::TriggerPressed{};
  const AppCommand release = cmd::TriggerReleased{};
  const AppCommand finish = cmd::FinishRecording{};
  const AppCommand lock = cmd::LockRecording{};
  const AppCommand cancel = cmd::CancelRecording{};
  // Many rows wait past a moment when something could still happen, to show that it does not.
  // After release and cancel, the 1000 ms wait outlasts the 600 ms release stop, and the run count
  // must still be 0. After a lock, the waits outlast the same stop, so only FinishRecording ends
  // the recording. Shortening such a wait would leave the row passing without testing anything.
  return {
      {"held and released: the stop comes 600 ms after the release",
       nullptr,
       {press, recording(), Wait{milliseconds(2000)}, recording(), release, Wait{milliseconds(599)},
        recording(), Wait{milliseconds(1)}, kTranscribing}},
      {"a full dictation types every piece and ends with Concluido",
       nullptr,
       {press, release, Wait{milliseconds(600)}, kTranscribing, AppCommand(cmd::Transcribing{}),
        Expect{"Transcrevendo...", {}, true, 1, OverlayState::Transcribing, {}},
        AppCommand(cmd::TranscriptReady{"Olá, "}),
        Expect{"Escrevendo...", false, true, 1, OverlayState::Writing, "Olá, "},
        AppCommand(cmd::TranscriptReady{"mundo."}), AppCommand(cmd::TranscriptionFinished{}),
        Expect{"Concluído", false, false, 1, OverlayState::Done, "Olá, mundo."}, Wait{kTick * 19},
        Expect{"Concluído", {}, {}, {}, kNoOverlay, {}}}},
      {"press again within 600 ms locks; the pending stop and the release do nothing",
       nullptr,
       {press, release, Wait{milliseconds(300)}, press, recording("Gravando (Fn travado)"),
        Wait{milliseconds(400)}, recording("Gravando (Fn travado)"), release,
        Wait{milliseconds(5000)}, recording("Gravando (Fn travado)"), finish, kTranscribing}},
      {"LockRecording from the input side locks the same way",
       nullptr,
       {press, release, Wait{milliseconds(100)}, lock, Wait{milliseconds(1000)},
        recording("Gravando (Fn travado)"), release, Wait{milliseconds(1000)},
        recording("Gravando (Fn travado)"), finish, kTranscribing}},
      {"a stale ReleaseStopElapsed changes nothing",
       nullptr,
       {press, release, AppCommand(cmd::ReleaseStopElapsed{0}),
        AppCommand(cmd::ReleaseStopElapsed{7}), recording(), Wait{milliseconds(600)},
        kTranscribing}},
      {"a release stop without a release changes nothing",
       nullptr,
       {press, AppCommand(cmd::ReleaseStopElapsed{0}), recording()}},
      {"a second release re-arms: only the last timer stops",
       nullptr,
       {press, release, Wait{milliseconds(500)}, release, Wait{milliseconds(500)}, recording(),
        Wait{milliseconds(100)}, kTranscribing}},
      {"TriggerPressed while transcribing",
       nullptr,
       {press, finish, press,
        Expect{"Transcrevendo...", false, true, 1, OverlayState::Transcribing, {}}}},
      {"without Accessibility",
       [](AppHarness& h) { h.fp.permissions.accessibility = false; },
       {press, Expect{"Libere Acessibilidade", false, false, 0, kNoOverlay, {}}}},
      {"microphone denied",
       [](AppHarness& h) { h.fp.microphone.access = MicrophoneAccess::Denied; },
       {press, Expect{"Microfone negado", false, false, 0, kNoOverlay, {}}}},
      {"microphone restricted",
       [](AppHarness& h) { h.fp.microphone.access = MicrophoneAccess::Restricted; },
       {press, Expect{"Microfone negado", false, false, 0, kNoOverlay, {}}}},
      {"microphone never asked",
       [](AppHarness& h) { h.fp.microphone.access = MicrophoneAccess::NotDetermined; },
       {press, Expect{"Permita o microfone", false, false, 0, kNoOverlay, {}}}},
      {"recorder cannot start",
       [](AppHarness& h) { h.fp.microphone.start_error = "no input device"; },
       {press, Expect{"Erro ao gravar", false, false, 0, OverlayState::Failed, {}},
        Wait{kTick * 18}, Expect{"Erro ao gravar", {}, {}, {}, OverlayState::Failed, {}},
        Wait{kTick}, Expect{"Erro ao gravar", {}, {}, {}, kNoOverlay, {}}}},
      {"cancel with a recording removes the overlay at once",
       nullptr,
       {press, release, cancel, Expect{"Cancelado (Fn)", false, false, 0, kNoOverlay, {}},
        Wait{milliseconds(1000)}, Expect{"Cancelado (Fn)", false, false, 0, kNoOverlay, {}}}},
      {"cancel without a recording does nothing, not even to a transcription",
       nullptr,
       {press, finish, cancel, kTranscribing, AppCommand(cmd::TranscriptReady{"ainda"}),
        Expect{"Escrevendo...", false, true, 1, OverlayState::Writing, "ainda"}}},
      {"finish without a recording does nothing",
       nullptr,
       {finish, Expect{"Pronto (Fn)", false, false, 0, kNoOverlay, {}}}},
      {"TranscriptReady after TranscriptionFailed is dropped",
       nullptr,
       {press, finish, AppCommand(cmd::TranscriptionFailed{"Falha na conexão"}),
        AppCommand(cmd::TranscriptReady{"tarde demais"}),
        Expect{"Erro ao transcrever", false, false, 1, OverlayState::Failed, ""}}},
      {"reports without a transcription are dropped",
       nullptr,
       {AppCommand(cmd::Transcribing{}), AppCommand(cmd::TranscriptReady{"x"}),
        AppCommand(cmd::TranscriptionFinished{}),
        Expect{"Pronto (Fn)", false, false, 0, kNoOverlay, ""}}},
      {"TestRecording while recording stops that recording after 3 s",
       nullptr,
       {press, AppCommand(cmd::TestRecording{}), Wait{milliseconds(2999)}, recording(),
        Wait{milliseconds(1)}, kTranscribing}},
      {"TestRecording starts a recording and stops it after 3 s",
       nullptr,
       {AppCommand(cmd::TestRecording{}), recording(), Wait{milliseconds(3000)}, kTranscribing}},
      {"the 3 s timer ends whichever recording runs then",
       nullptr,
       {AppCommand(cmd::TestRecording{}), Wait{milliseconds(1000)}, cancel, press,
        Wait{milliseconds(2000)}, Expect{"Transcrevendo...", false, true, 1, {}, {}}}},
      {"a refused TestRecording arms no timer",
       [](AppHarness& h) { h.fp.microphone.access = MicrophoneAccess::Denied; },
       {AppCommand(cmd::TestRecording{}), Expect{"Microfone negado", false, false, 0, {}, {}},
        Wait{milliseconds(3000)}, Expect{"Microfone negado", false, false, 0, {}, {}}}},
      {"a new recording cancels a pending hide",
       nullptr,
       {press, finish, AppCommand(cmd::TranscriptionFinished{}), Wait{kTick * 10}, press,
        recording(), Wait{milliseconds(2000)}, recording()}},
      {"Logout during a transcription ends it and closes its overlay",
       nullptr,
       {press, finish, AppCommand(cmd::Logout{}),
        Expect{"Login necessário", false, false, 1, kNoOverlay, {}},
        AppCommand(cmd::TranscriptReady{"nada digitado"}),
        Expect{"Login necessário", false, false, 1, kNoOverlay, ""},
        AppCommand(cmd::TranscriptionFinished{}),
        Expect{"Login necessário", false, false, 1, kNoOverlay, {}}}},
      {"Plano necessario: the Failed overlay stays 24 ticks",
       nullptr,
       {press, finish,
        AppCommand(cmd::TranscriptionFailed{"Plano necessário para transcrever. Assine."}),
        Expect{"Plano necessário", false, false, 1, OverlayState::Failed, {}}, Wait{kTick * 24},
        Expect{{}, {}, {}, {}, OverlayState::Failed, {}}, Wait{kTick},
        Expect{"Plano necessário", {}, {}, {}, kNoOverlay, {}}}},
      {"any other failure: Erro ao transcrever",
       nullptr,
       {press, finish, AppCommand(cmd::TranscriptionFailed{"Servidor indisponível"}),
        Expect{"Erro ao transcrever", false, false, 1, OverlayState::Failed, {}}}},
      {"no speech: 18 ticks",
       nullptr,
       {press, finish, AppCommand(cmd::NoSpeechDetected{}),
        Expect{"Nenhuma fala detectada", false, false, 1, OverlayState::NoSpeech, {}},
        Wait{kTick * 18}, Expect{{}, {}, {}, {}, OverlayState::NoSpeech, {}}, Wait{kTick},
        Expect{{}, {}, {}, {}, kNoOverlay, {}}}},
      {"a failure report with no overlay opens one to show it",
       nullptr,
       {AppCommand(cmd::TranscriptionFailed{"x"}),
        Expect{"Erro ao transcrever", false, false, 0, OverlayState::Failed, {}}}},
      {"a new dictation after the last one ended",
       nullptr,
       {press, finish, AppCommand(cmd::TranscriptionFinished{}), Wait{kTick * 30}, press,
        recording("Gravando..."), finish,
        Expect{"Transcrevendo...", false, true, 2, OverlayState::Transcribing, {}}}},
  };
}

TEST(Dictation, TableOfScenarios) {
  // The table is built once and each row gets its own application, so rows can be added or
  // reordered freely.
  for (const Scenario& s : dictation_table()) run(s);
}

// A refused press must ask the user for what is missing and must not touch the recorder. Each case
// withholds one permission and leaves the other granted, so the calls seen belong to that refusal
// alone.
TEST(Dictation, RefusedStartsCallThePermissionRequests) {
  struct Case {
    const char* name;
    bool accessibility;
    MicrophoneAccess mic;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"accessibility",
       false,
       MicrophoneAccess::Authorized,
       {"request_accessibility_access", "open_pane:accessibility"}},
      {"microphone denied", true, MicrophoneAccess::Denied, {"request_microphone"}},
      {"microphone not determined", true, MicrophoneAccess::NotDetermined, {"request_microphone"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    h.launch(testing::ready_config());
    // Permissions are changed after the launch, so the application starts up as ready and meets
    // the refusal only when the trigger is pressed.
    h.fp.permissions.accessibility = c.accessibility;
    h.fp.microphone.access = c.mic;
    // Opens the onboarding window first, so that there is something to refresh. The snapshot count
    // is read after that, which leaves the press as the only cause of a difference.
    h.send(cmd::ShowOnboarding{});
    const auto snapshots = h.fp.onboarding.log.snapshots.size();
    h.send(cmd::TriggerPressed{});
    // Compares the whole list, so an extra request or a different order fails too. For
    // accessibility the request must come before the settings pane is opened.
    EXPECT_EQ(h.fp.permissions.calls, c.calls);
    EXPECT_EQ(h.fp.microphone.starts, 0);
    // Only a refusal for the microphone refreshes the onboarding window.
    EXPECT_EQ(h.fp.onboarding.log.snapshots.size(), snapshots + (c.accessibility ? 1 : 0));
  }
}

// Follows the file through both ends of a recording: finishing hands it to the worker and leaves
// it on disk, while cancelling deletes it and starts no run.
TEST(Dictation, TheRecordingFileGoesToTheWorkerOrIsDeleted) {
  AppHarness h;
  // Set before the recording starts because the file name contains this time in nanoseconds next
  // to the process id; a fixed clock makes the whole path predictable.
  h.fp.clock.unix_ns = 1'700'000'000'123'456'789;
  h.launch(testing::ready_config());
  h.start_recording();
  const auto path = h.recordings() /
                    (".mirvo-recording-" + std::to_string(::getpid()) + "-1700000000123456789.wav");
  // An ASSERT, since every later check relies on this path being the one really recorded to.
  ASSERT_EQ(h.fp.microphone.paths, std::vector<std::filesystem::path>{path});
  EXPECT_TRUE(h.logged("recording started"));
  h.send(cmd::FinishRecording{});
  ASSERT_EQ(h.fp.transcriber.spawned.size(), 1u);
  EXPECT_EQ(h.fp.transcriber.spawned[0].recording, path);
  EXPECT_EQ(h.fp.transcriber.spawned[0].auth, testing::full_session());
  EXPECT_TRUE(std::filesystem::exists(path)) << "the worker owns it now";
  EXPECT_EQ(h.fp.microphone.stops, 1);

  // The first run has to end before another recording can start: a press during a transcription is
  // ignored, as the table shows.
  h.send(cmd::TranscriptionFinished{});
  // Moves the clock so that the second recording gets a name of its own. Under the same name it
  // would share the path of the first file, which is still on disk.
  h.fp.clock.unix_ns += 5'000'000'000;
  h.start_recording();
  const auto second = h.fp.microphone.paths.back();
  // Without this check the test for deletion below would also pass if the file had never been
  // created.
  ASSERT_TRUE(std::filesystem::exists(second));
  h.send(cmd::CancelRecording{});
  EXPECT_FALSE(std::filesystem::exists(second)) << "a cancelled recording is deleted";
  EXPECT_EQ(h.fp.microphone.stops, 2);
  EXPECT_EQ(h.fp.transcriber.spawned.size(), 1u);
}

TEST(Dictation, FailedStartSendsRecordingFailedAndLogsIt) {
  AppHarness h;
  h.launch(testing::ready_config());
  h.fp.microphone.start_error = "device busy";
  h.send(cmd::TriggerPressed{});
  EXPECT_TRUE(h.logged("device busy"));
  EXPECT_EQ(h.status(), "Erro ao gravar");
  // Read before any wait, so the count still holds its full starting value and can be compared
  // with kOverlayHideTicks directly.
  EXPECT_TRUE(h.app->overlay_hide_pending());
  EXPECT_EQ(h.app->overlay_hide_ticks(), kOverlayHideTicks);
}

// The overlay is only a display: failing to open it must stop neither the recording nor the
// hand-over to the worker. This is the one case here where a recording runs with no overlay. The
// random test may treat that state as impossible because it never sets open_error.
TEST(Dictation, OverlayThatCannotOpenIsLoggedAndTheRecordingGoesOn) {
  AppHarness h;
  h.launch(testing::ready_config());
  h.fp.overlays.open_error = "no display";
  h.start_recording();
  EXPECT_EQ(h.status(), "Gravando...");
  EXPECT_TRUE(h.logged("failed to open overlay: no display"));
  EXPECT_EQ(h.app->overlay(), nullptr);
  h.send(cmd::FinishRecording{});
  EXPECT_EQ(h.status(), "Transcrevendo...");
  EXPECT_EQ(h.fp.transcriber.spawned.size(), 1u);
  // Once windows can open again, no new dictation is needed: the next report of the same run opens
  // the overlay in the state that fits it.
  h.fp.overlays.open_error.reset();
  h.send(cmd::Transcribing{});
  EXPECT_EQ(h.overlay_state(), OverlayState::Transcribing) << "a later report opens it";
}

// ReleaseStopElapsed carries a generation, and a stop with an outdated one is ignored. Each bump
// therefore disarms the stops armed before it. A command that ends or locks a recording without
// bumping would let an old timer cut off a later recording.
TEST(Dictation, GenerationIsBumpedByEveryCommandThatEndsLocksOrRearmsAPress) {
  struct Case {
    const char* name;
    std::vector<AppCommand> before;
    AppCommand command;
    std::uint64_t bump;
  };
  // Lock, finish and cancel bump even with no recording, while a release bumps only when it arms a
  // stop, so not without a recording nor while locked. A press that starts a recording leaves the
  // number alone; a press that locks one raises it.
  const Case cases[] = {
      {"TriggerReleased", {cmd::TriggerPressed{}}, cmd::TriggerReleased{}, 1},
      {"TriggerReleased without a recording", {}, cmd::TriggerReleased{}, 0},
      {"TriggerReleased while locked",
       {cmd::TriggerPressed{}, cmd::LockRecording{}},
       cmd::TriggerReleased{},
       0},
      {"LockRecording", {cmd::TriggerPressed{}}, cmd::LockRecording{}, 1},
      {"LockRecording without a recording", {}, cmd::LockRecording{}, 1},
      {"TriggerPressed that locks",
       {cmd::TriggerPressed{}, cmd::TriggerReleased{}},
       cmd::TriggerPressed{},
       1},
      {"TriggerPressed that starts", {}, cmd::TriggerPressed{}, 0},
      {"FinishRecording", {cmd::TriggerPressed{}}, cmd::FinishRecording{}, 1},
      {"FinishRecording without a recording", {}, cmd::FinishRecording{}, 1},
      {"CancelRecording", {cmd::TriggerPressed{}}, cmd::CancelRecording{}, 1},
      {"CancelRecording without a recording", {}, cmd::CancelRecording{}, 1},
      {"Logout", {cmd::TriggerPressed{}}, cmd::Logout{}, 1},
      {"Quit", {cmd::TriggerPressed{}}, cmd::Quit{}, 1},
      {"Tick", {cmd::TriggerPressed{}}, cmd::Tick{}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppHarness h;
    h.launch(testing::ready_config());
    for (const auto& b : c.before) h.send(b);
    // Read after the preparing commands, because they may bump as well. In "TriggerPressed that
    // locks" the earlier release has already added 1, and only the 1 added by the second press is
    // counted.
    const auto before = h.app->generation();
    h.send(c.command);
    EXPECT_EQ(h.app->generation(), before + c.bump);
  }
}

// The input side keeps its own idea of being locked. If the application has nothing to lock or has
// just ended everything, that state must be cleared, or the two sides would disagree about the
// next press.
TEST(Dictation, EndingOrLockingWithoutARecordingClearsTheInputLockState) {
  const AppCommand commands[] = {cmd::FinishRecording{}, cmd::CancelRecording{},
                                 cmd::LockRecording{}, cmd::Logout{}, cmd::Quit{}};
  for (const AppCommand& c : commands) {
    SCOPED_TRACE(command_name(c));
    AppHarness h;
    h.launch(testing::ready_config());
    {
      // The block releases the mutex before the command is sent. The command changes this same
      // state, and code that takes the mutex on the way would otherwise wait for a lock held by
      // its own caller.
      std::lock_guard lock(h.app->input_runtime()->mutex);
      h.app->input_runtime()->state.lock_active = true;
      // The exact time does not matter; it only has to be set, so that clearing it can be seen.
      h.app->input_runtime()->state.last_release = MonoTime{} + std::chrono::seconds(5);
      h.app->input_runtime()->state.trigger_down = true;
    }
    h.send(c);
    // Declared after the harness, so it is destroyed first: the mutex is unlocked before the
    // harness goes away at the end of the loop body.
    std::lock_guard lock(h.app->input_runtime()->mutex);
    EXPECT_FALSE(h.app->input_runtime()->state.lock_active);
    EXPECT_FALSE(h.app->input_runtime()->state.last_release.has_value());
    EXPECT_TRUE(h.app->input_runtime()->state.trigger_down) << "only the lock state is cleared";
  }
}

// The counterpart of the test above: with a recording to lock, the application accepts the lock,
// and clearing lock_active would undo on the input side what was just agreed.
TEST(Dictation, LockWithARecordingKeepsTheInputLockState) {
  AppHarness h;
  h.launch(testing::ready_config());
  h.start_recording();
  {
    std::lock_guard lock(h.app->input_runtime()->mutex);
    h.app->input_runtime()->state.lock_active = true;
  }
  h.send(cmd::LockRecording{});
  EXPECT_TRUE(h.app->locked());
  std::lock_guard lock(h.app->input_runtime()->mutex);
  EXPECT_TRUE(h.app->input_runtime()->state.lock_active);
}

// Typing that fails must not lose the dictation: what was not typed goes to the clipboard.
TEST(UntypedText, FailedInsertionKeepsThePieceAndTheRestOfTheRunOnTheClipboard) {
  AppHarness h;
  h.launch(testing::ready_config());
  h.start_transcription();
  h.send(cmd::TranscriptReady{"Primeira parte. "});
  EXPECT_EQ(h.fp.text.typed, "Primeira parte. ");
  EXPECT_EQ(h.fp.clipboard.text, "") << "typed text is not copied";

  // Typing breaks between two pieces of one run, so the first piece is already typed and must not
  // be copied as well.
  h.fp.text.error = "could not type";
  h.send(cmd::TranscriptReady{"Segunda parte. "});
  EXPECT_EQ(h.fp.clipboard.text, "Segunda parte. ");
  EXPECT_EQ(h.status(), "Erro ao transcrever");
  EXPECT_EQ(h.overlay_state(), OverlayState::Failed);
  // The run no longer counts as transcribing, yet its later pieces are still accepted below. What
  // becomes of them depends on how the run stopped: after a typing failure they are kept, after a
  // failure of the worker they are dropped.
  EXPECT_FALSE(h.app->transcribing());
  EXPECT_TRUE(h.logged("could not type")) << "the failure is reported as TranscriptionFailed";
  const auto mend_lines = std::count_if(h.logs.begin(), h.logs.end(), [](const std::string& l) {
    return l.find("clipboard") != std::string::npos;
  });
  // Exactly one log line mentions the clipboard for this failure.
  EXPECT_EQ(mend_lines, 1);

  // Typing works again, but the failure holds for the rest of the run. Typing the third piece now
  // would put it after the first with the second missing; on the clipboard the order stays whole.
  h.fp.text.error.reset();
  h.send(cmd::TranscriptReady{"Terceira parte."});
  h.send(cmd::TranscriptionFinished{});
  EXPECT_EQ(h.fp.clipboard.text, "Segunda parte. Terceira parte.");
  EXPECT_EQ(h.fp.text.typed, "Primeira parte. ") << "nothing is typed after the failure";
  // The late TranscriptionFinished must not replace the error with "Concluído", since part of the
  // text was never typed.
  EXPECT_EQ(h.status(), "Erro ao transcrever");

  // A recording made meanwhile does not cut the failed run short...
  h.start_recording();
  h.send(cmd::TranscriptReady{" Quarta."});
  EXPECT_EQ(h.fp.clipboard.text, "Segunda parte. Terceira parte. Quarta.");
  // ...and the next run starts clean: its own pieces are typed, the clipboard stays.
  h.send(cmd::FinishRecording{});
  h.send(cmd::TranscriptReady{"Novo ditado."});
  EXPECT_EQ(h.fp.text.typed, "Primeira parte. Novo ditado.");
  // A run whose typing succeeds leaves the clipboard alone. The random test expects the same: the
  // kept text is replaced only when a later run fails to type.
  EXPECT_EQ(h.fp.clipboard.text, "Segunda parte. Terceira parte. Quarta.");
}

// Here the run ends by the worker's own report while typing still works. No piece was left
// untyped, so there is nothing to save, and a piece arriving afterwards is neither typed nor
// copied.
TEST(UntypedText, AWorkerFailureKeepsNothing) {
  AppHarness h;
  h.launch(testing::ready_config());
  h.start_transcription();
  h.send(cmd::TranscriptionFailed{"Servidor indisponível"});
  h.send(cmd::TranscriptReady{"tarde"});
  EXPECT_EQ(h.fp.clipboard.text, "");
  EXPECT_EQ(h.fp.text.typed, "");
}

// After typing failed the old run may still end with a failure while the user already
// records again; that report must not touch the new recording.
TEST(Dictation, EarlierRunReportsLeaveARunningRecordingAlone) {
  const AppCommand reports[] = {cmd::TranscriptionFailed{"Conexão perdida"},
                                cmd::NoSpeechDetected{}};
  for (const AppCommand& report : reports) {
    SCOPED_TRACE(command_name(report));
    AppHarness h;
    h.launch(testing::ready_config());
    h.start_transcription();
    // A typing failure ends the transcription before the worker has sent its last report. That is
    // what allows a new recording to start while the old run can still speak.
    h.fp.text.error = "could not type";
    h.send(cmd::TranscriptReady{"perdido?"});
    h.start_recording();
    h.send(report);
    EXPECT_EQ(h.status(), "Gravando...");
    EXPECT_EQ(h.overlay_state(), OverlayState::Recording);
    EXPECT_FALSE(h.app->overlay_hide_pending());
    // Longer than any hide in the table: the longest closes its overlay at the 25th tick, after
    // 825 ms. A hide wrongly armed by the report would have closed the recording's overlay by now.
    h.wait(milliseconds(2000));
    EXPECT_TRUE(h.overlay_open());
    EXPECT_TRUE(h.app->active_recording().has_value());
  }
}

}  // namespace
}  // namespace mirvo
