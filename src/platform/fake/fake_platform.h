/*
 * Stands in for the platform with objects that record calls in public fields and answer from
 * public fields a test can set. Recorders, tap handles and windows write through raw pointers into
 * the fake that made them, so the records remain readable after those objects are gone; workers
 * are held by shared_ptr instead. Time moves only when the test advances the executor or writes
 * the clock, and the two are independent. FakePlatform owns one of each fake and passes them to a
 * Platform.
 */
#pragma once
// Hand-written fakes of every platform interface, and an executor in virtual time.
// For unit tests of the core only.
#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/onboarding_snapshot.h"
#include "core/platform.h"

namespace mirvo::fake {

// Timers run when the test advances virtual time; posted tasks run on run_posted().
class VirtualExecutor final : public Executor {
 public:
  void post(std::function<void()> task) override;
  void call_after(std::chrono::milliseconds delay, std::function<void()> task) override;
  std::unique_ptr<RepeatingTimer> call_every(std::chrono::milliseconds interval,
                                             std::function<void()> task) override;

  // Runs posted tasks until none is left.
  void run_posted();
  // Moves virtual time forward, firing due timers in time order (and posted tasks after each).
  void advance(std::chrono::milliseconds by);
  // Time advanced since construction; FakeClock does not follow it.
  std::chrono::milliseconds now() const { return now_; }
  // Counts one-shot and repeating timers together.
  std::size_t pending_timers() const { return timers_.size(); }
  // Repeating timers that are running now.
  std::size_t repeating_timers() const;
  // Forgets the repeating timers running now (e.g. the tick) so a test can fire them by
  // hand; their handles then stop nothing.
  void drop_repeating();

 private:
  // `due` is a point in virtual time, not a delay left to run.
  struct Timer {
    std::chrono::milliseconds due;
    std::chrono::milliseconds interval;  // 0 = one-shot
    // Names the timer for cancel() and orders timers that are due at the same moment.
    std::uint64_t seq;
    std::function<void()> task;
  };
  std::chrono::milliseconds now_{0};
  std::uint64_t seq_ = 0;
  std::vector<Timer> timers_;
  // Guards `posted_` only.
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;

  // Lets the handle returned by call_every() reach cancel() when it is destroyed.
  friend class VirtualRepeatingTimer;
  void cancel(std::uint64_t seq);
};

// Both times stand still until the test writes the fields; advancing the executor does not change
// them, so a test that needs both must move both.
class FakeClock final : public Clock {
 public:
  MonoTime monotonic_now() const override { return MonoTime{} + mono; }
  std::int64_t unix_nanos() const override { return unix_ns; }
  // Starts 1000 s after the epoch of MonoTime, so subtracting a shorter span does not give a time
  // before it.
  std::chrono::nanoseconds mono{1'000'000'000'000};
  std::int64_t unix_ns = 1'700'000'000'000'000'000;
};

class FakeStatusLine final : public StatusLine {
 public:
  void set_status(const std::string& text) override { history.push_back(text); }
  void set_retry_count(std::size_t count) override { retry_count = count; }
  void notify(const std::string& title, const std::string& body) override {
    notifications.push_back(title + ": " + body);
  }
  // Empty both when no status was set and when the last one set was empty; `history` tells them
  // apart.
  std::string current() const { return history.empty() ? std::string() : history.back(); }
  std::vector<std::string> history;
  // Empty until a count is first set, which differs from a count of 0.
  std::optional<std::size_t> retry_count;
  std::vector<std::string> notifications;
};

// Shares the level and the stop counter with the microphone that made it. The level is read at
// each call, so a test can change it in the middle of a recording.
class FakeRecorder final : public AudioRecorder {
 public:
  explicit FakeRecorder(std::filesystem::path p, float* level, int* stops)
      : path_(std::move(p)), level_(level), stops_(stops) {}
  std::filesystem::path stop() override {
    // Each call counts, so stopping twice shows up as 2.
    ++*stops_;
    return path_;
  }
  float average_power_db() override { return *level_; }

 private:
  std::filesystem::path path_;
  float* level_;
  int* stops_;
};

class FakeMicrophone final : public Microphone {
 public:
  Result<std::unique_ptr<AudioRecorder>> start(const std::filesystem::path& path) override;
  MicrophoneAccess microphone_access() override { return access; }

  // Only reported, not enforced: start() does not look at it, and a test of a failing start sets
  // `start_error`.
  MicrophoneAccess access = MicrophoneAccess::Authorized;
  std::optional<std::string> start_error;  // set to make start fail
  bool create_file = true;                 // write a small file at the path
  float level_db = -20.0f;
  int starts = 0;
  int stops = 0;
  // The starts that succeeded, in order.
  std::vector<std::filesystem::path> paths;
};

// Requests are noted in `calls` but grant nothing: the test changes the flags itself to play the
// user's answer.
class FakePermissions final : public Permissions {
 public:
  bool accessibility_trusted() override { return accessibility; }
  bool request_accessibility_access() override {
    calls.push_back("request_accessibility_access");
    // The answer is the present flag, so a request made without access returns false.
    return accessibility;
  }
  bool listen_event_access() override { return input_monitoring; }
  void request_listen_event_access() override { calls.push_back("request_listen_event_access"); }
  void request_microphone() override { calls.push_back("request_microphone"); }
  void request_all() override { calls.push_back("request_all"); }
  void open_settings_pane(SettingsPane pane) override;
  InputMechanisms input_mechanisms() override { return mechanisms; }

  bool accessibility = true;
  bool input_monitoring = true;
  InputMechanisms mechanisms;
  // Requests and opened panes in the order they came; plain queries leave no entry.
  std::vector<std::string> calls;
};

// Counts itself in `alive` for as long as it exists. A tap replaced before the old handle is
// dropped brings the count to 2 for a moment, and a leaked handle keeps it above 0.
class FakeTapHandle final : public TapHandle {
 public:
  explicit FakeTapHandle(int* alive) : alive_(alive) { ++*alive_; }
  ~FakeTapHandle() override { --*alive_; }

 private:
  int* alive_;
};

class FakeInputTaps final : public InputTaps {
 public:
  Result<std::unique_ptr<TapHandle>> install_keyboard_tap(
      std::shared_ptr<SharedInputRuntime> runtime) override;
  Result<std::unique_ptr<TapHandle>> install_fn_monitor(
      std::shared_ptr<SharedInputRuntime> runtime) override;
  void trigger_changed(const Trigger& trigger) override { changed_triggers.push_back(trigger); }

  std::optional<std::string> keyboard_error;
  // The Fn monitor fails unless the test resets this, while the keyboard tap succeeds by default.
  std::optional<std::string> fn_error = std::string("no Fn key");
  // Attempts, including failed ones; the `alive` counters below cover only handles that exist now.
  int keyboard_installs = 0;
  int fn_installs = 0;
  int keyboard_alive = 0;
  int fn_alive = 0;
  // From the latest install of either kind; it keeps the runtime alive after the handles are gone.
  std::shared_ptr<SharedInputRuntime> runtime;
  std::vector<Trigger> changed_triggers;
};

// Lives in FakeOverlayWindows and gathers the calls of all its windows, so entries run on from one
// window to the next.
struct OverlayLog {
  int opened = 0;
  int alive = 0;
  // Opening and show_again() each add Recording, so a state can appear here without a set_state()
  // call.
  std::vector<OverlayState> states;
  std::vector<std::optional<float>> levels;
  int show_again = 0;
};

class FakeOverlayWindow final : public OverlayWindow {
 public:
  explicit FakeOverlayWindow(OverlayLog* log) : log_(log) { ++log_->alive; }
  ~FakeOverlayWindow() override { --log_->alive; }
  Status show_again() override {
    ++log_->show_again;
    log_->states.push_back(OverlayState::Recording);
    return {};
  }
  Status set_state(OverlayState state) override {
    log_->states.push_back(state);
    return {};
  }
  Status push_level(std::optional<float> level) override {
    // An empty level is recorded too, so the entries match the calls one for one.
    log_->levels.push_back(level);
    return {};
  }

 private:
  OverlayLog* log_;
};

class FakeOverlayWindows final : public OverlayWindows {
 public:
  Result<std::unique_ptr<OverlayWindow>> open(CommandSender sender) override;
  std::optional<std::string> open_error;
  OverlayLog log;
  std::optional<OverlayState> state() const {
    // The log outlasts the window, so its last state counts only while one is alive: after open,
    // set_state and drop, `states` has two entries but this returns nothing.
    if (log.alive == 0 || log.states.empty()) return std::nullopt;
    return log.states.back();
  }
};

struct OnboardingLog {
  int opened = 0;
  int alive = 0;
  int activations = 0;
  // Set by the test to play the user closing the window. The window object stays alive, and it
  // then refuses updates and activation.
  bool closed_by_user = false;
  // The first entry for each window is the snapshot given to open(); accepted updates follow.
  std::vector<OnboardingSnapshot> snapshots;
};

class FakeOnboardingWindow final : public OnboardingWindow {
 public:
  explicit FakeOnboardingWindow(OnboardingLog* log) : log_(log) { ++log_->alive; }
  ~FakeOnboardingWindow() override { --log_->alive; }
  bool update_snapshot(const OnboardingSnapshot& snapshot) override {
    // False tells the caller that the window is gone; the refused snapshot is not recorded.
    if (log_->closed_by_user) return false;
    log_->snapshots.push_back(snapshot);
    return true;
  }
  bool activate() override {
    if (log_->closed_by_user) return false;
    ++log_->activations;
    return true;
  }

 private:
  OnboardingLog* log_;
};

class FakeOnboardingWindows final : public OnboardingWindows {
 public:
  Result<std::unique_ptr<OnboardingWindow>> open(const OnboardingSnapshot& snapshot,
                                                 CommandSender sender) override;
  std::optional<std::string> open_error;
  OnboardingLog log;
  // `alive` alone is not enough: a window the user closed still counts there until the application
  // drops it.
  bool is_open() const { return log.alive > 0 && !log.closed_by_user; }
};

class FakeLoginDialog final : public LoginDialog {
 public:
  bool should_start_browser_login() override {
    ++shown;
    // Runs before `answer` is read, so the callback can still change the result.
    if (while_shown) while_shown();  // what happens during the modal loop
    return answer;
  }
  bool answer = true;
  int shown = 0;
  std::function<void()> while_shown;
};

// What the application did to a worker it was handed; the test decides when it ends.
struct FakeWorker {
  // Set by cancel() and also by dropping the handle; `released` tells the two apart.
  std::atomic<bool> cancelled{false};
  std::atomic<bool> released{false};  // the application dropped its handle
  // Cancelling does not set this, so a test can hold a worker in the state of being cancelled but
  // still running.
  std::atomic<bool> finished{false};
};

class FakeWorkerHandle final : public WorkerHandle {
 public:
  // Shares the worker with the test, which can read the flags after this handle is destroyed.
  explicit FakeWorkerHandle(std::shared_ptr<FakeWorker> worker) : worker_(std::move(worker)) {}
  ~FakeWorkerHandle() override {
    // Dropping the handle counts as cancelling, even when cancel() was not called.
    worker_->cancelled = true;
    worker_->released = true;
  }
  void cancel() override { worker_->cancelled = true; }
  bool finished() const override { return worker_->finished; }

 private:
  std::shared_ptr<FakeWorker> worker_;
};

class FakeLoginFlow final : public LoginFlow {
 public:
  Result<StartedLogin> start_login_flow(CommandSender sender,
                                        const std::string& platform_url) override;
  std::optional<std::string> error;
  std::vector<std::string> platform_urls;
  // Replaced at every start, also one that fails with `error`.
  CommandSender last_sender;
  // One for each start that succeeded, so its positions can differ from those of `platform_urls`.
  std::vector<std::shared_ptr<FakeWorker>> pollers;
};

// Transcribes nothing: each request becomes a Run, and the test plays the worker by reporting
// through the run's sender and setting its `finished` flag.
class FakeTranscriber final : public Transcriber {
 public:
  std::unique_ptr<WorkerHandle> spawn_transcription(CommandSender sender,
                                                    TranscriptionTarget target,
                                                    std::filesystem::path recording) override {
    auto worker = std::make_shared<FakeWorker>();
    // Starts with an empty session and no engine; the target then fills one of the two, and
    // `engine` being set tells which.
    Run run{{}, {}, recording, sender, worker};
    if (auto* auth = std::get_if<AuthConfig>(&target)) {
      run.auth = std::move(*auth);
    } else {
      // Reached when the target holds no AuthConfig; std::get throws if it is not an EngineConfig
      // either.
      run.engine = std::get<EngineConfig>(std::move(target));
    }
    // `run` is moved away here, but `worker` was copied into it and still serves the handle below.
    spawned.push_back(std::move(run));
    return std::make_unique<FakeWorkerHandle>(worker);
  }
  struct Run {
    AuthConfig auth;                     // the session, for a platform run
    std::optional<EngineConfig> engine;  // set for a run on the user's own engine
    std::filesystem::path recording;
    CommandSender sender;  // reports of this run go here
    std::shared_ptr<FakeWorker> worker;
  };
  std::vector<Run> spawned;
};

// Shows no window: a test acts as the user by sending through `last_sender`.
class FakeEngineSettings final : public EngineSettings {
 public:
  void open(const std::optional<EngineConfig>& current, CommandSender sender) override {
    opened.push_back(current);
    last_sender = std::move(sender);
  }
  std::vector<std::optional<EngineConfig>> opened;  // what each open() was shown
  CommandSender last_sender;
};

class FakeTextInserter final : public TextInserter {
 public:
  Status insert_text(const std::string& text) override {
    if (error) {
      // Capped at the length of the text: for "hello", `fail_after` 3 types "hel" and 9 types all
      // five bytes, and both still fail. Without `fail_after` nothing is typed. The cut is by
      // bytes and may split a UTF-8 character.
      const std::size_t done = std::min(fail_after.value_or(0), text.size());
      typed += text.substr(0, done);
      last_typed_before_failure = done;
      return fail(*error);
    }
    typed += text;
    return {};
  }
  std::size_t typed_before_failure() const override { return last_typed_before_failure; }
  std::optional<std::string> error;
  std::optional<std::size_t> fail_after;  // with `error`: bytes typed before it fails
  // Written only by a failing insert, so it keeps its value through later successful ones.
  std::size_t last_typed_before_failure = 0;
  // All inserted text joined together, including the part typed before a failure.
  std::string typed;
};

class FakeClipboard final : public Clipboard {
 public:
  void set_text(const std::string& t) override { text = t; }
  std::string text;
};

class FakeUpdater final : public Updater {
 public:
  void initialize() override { ++initialized; }
  void check_for_updates() override { ++checks; }
  int initialized = 0;
  int checks = 0;
};

class FakeDesktop final : public Desktop {
 public:
  void open_url(const std::string& url) override { urls.push_back(url); }
  void open_folder(const std::filesystem::path& folder) override { folders.push_back(folder); }
  std::optional<std::filesystem::path> downloads_folder() override { return downloads; }
  void quit() override { ++quits; }
  std::vector<std::string> urls;
  std::vector<std::filesystem::path> folders;
  // Can be emptied to play a desktop without a downloads folder.
  std::optional<std::filesystem::path> downloads = std::filesystem::path("/home/user/Downloads");
  int quits = 0;
};

// Every fake, wired into one Platform.
struct FakePlatform {
  // The fakes are declared before `platform` because members are initialized in order of
  // declaration and destroyed in reverse, so each exists for as long as `platform` does.
  VirtualExecutor executor;
  FakeClock clock;
  FakeStatusLine status;
  FakeMicrophone microphone;
  FakePermissions permissions;
  FakeInputTaps taps;
  FakeOverlayWindows overlays;
  FakeOnboardingWindows onboarding;
  FakeLoginDialog login_dialog;
  FakeLoginFlow login_flow;
  FakeTranscriber transcriber;
  FakeTextInserter text;
  FakeClipboard clipboard;
  FakeUpdater updater;
  FakeDesktop desktop;
  FakeEngineSettings engine_settings;

  // The arguments are matched by position and their order differs from the declarations above:
  // `executor` is declared first but passed fourteenth.
  Platform platform{status,       microphone, permissions, taps,           overlays,  onboarding,
                    login_dialog, login_flow, transcriber, text,           clipboard, updater,
                    desktop,      executor,   clock,       engine_settings};
};

}  // namespace mirvo::fake
