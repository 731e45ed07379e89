/*
 * Records the default input to a WAV file on a thread of its own. Starting checks the device,
 * creates the file, and then opens the stream on the capture thread; from there each drain passes
 * samples to the file, the level meter and the counter. The recorder returned to the caller owns
 * all of this and shuts it down in a fixed order. Stream and file work stays on the capture
 * thread, while the meter's lock and the atomics let other threads read progress.
 */
#include "qt_microphone.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include <unistd.h>
#include <atomic>

#include "core/log.h"
#include "level_meter.h"
#include "wav_file.h"

namespace mirvo::linux_backend {

namespace {

constexpr const char* kCouldNotInitialize = "AVAudioRecorder could not be initialized";
constexpr const char* kRefusedToStart = "AVAudioRecorder refused to start recording";

// Small capture buffers: the server hands over audio every 20 ms, so the first samples
// arrive soon after the stream starts.
constexpr qsizetype kBufferBytes = kRecordingRate * 2 / 50;

QAudioFormat recording_format() {
  QAudioFormat format;
  format.setSampleRate(static_cast<int>(kRecordingRate));
  format.setChannelCount(1);
  format.setSampleFormat(QAudioFormat::Int16);
  return format;
}

// Everything here lives on the capture thread once started.
class Capture {
 public:
  Capture(WavFile file, MonoTime started) : file_(std::move(file)), started_(started) {}

  // Must run on the capture thread, because a QTimer works in the thread that starts it. The
  // context object lives there too, so both connections call drain on that thread.
  bool begin(const QAudioDevice& device, QObject* context) {
    source_ = std::make_unique<QAudioSource>(device, recording_format());
    source_->setBufferSize(kBufferBytes);
    io_ = source_->start();
    if (io_ == nullptr || source_->error() != QAudio::NoError) return false;
    // readyRead alone is not enough: now and then a stream never emits it.
    QObject::connect(io_, &QIODevice::readyRead, context, [this] { drain(); });
    poll_ = std::make_unique<QTimer>();
    QObject::connect(poll_.get(), &QTimer::timeout, context, [this] { drain(); });
    // Polling and readyRead may both fire for the same audio; the later call finds nothing to read
    // and returns.
    poll_->start(10);
    return true;
  }

  // Also copes with a begin that failed halfway, when there is no timer or no open stream.
  void end() {
    poll_.reset();
    if (source_) {
      // Collects what has arrived since the last poll before stopping, so the end of the recording
      // is kept.
      drain();
      source_->stop();
      source_.reset();
    }
    // The device belonged to the source just destroyed, so the pointer must not be used again.
    io_ = nullptr;
    file_.finish();
  }

  LevelMeter meter;
  // Stays at -1 until the first whole sample has arrived.
  std::atomic<std::int64_t> first_delay_us{-1};
  std::atomic<std::uint64_t> samples{0};

 private:
  void drain() {
    if (io_ == nullptr) return;
    const QByteArray bytes = io_->readAll();
    if (bytes.isEmpty()) return;
    carry_.append(bytes);
    // A read may end in the middle of a sample. Of 641 bytes, 320 samples are used and the odd
    // byte waits in carry_ for the next read.
    const auto count = static_cast<std::size_t>(carry_.size() / 2);
    if (count == 0) return;
    std::vector<std::int16_t> block(count);
    std::memcpy(block.data(), carry_.constData(), count * 2);  // native order, as requested
    carry_.remove(0, static_cast<qsizetype>(count * 2));
    if (first_delay_us.load() < 0) {
      first_delay_us =
          std::chrono::duration_cast<std::chrono::microseconds>(MonoClock::now() - started_)
              .count();
    }
    file_.append(block);
    meter.add(block);
    samples += count;
  }

  WavFile file_;
  MonoTime started_;
  std::unique_ptr<QAudioSource> source_;
  std::unique_ptr<QTimer> poll_;
  QIODevice* io_ = nullptr;
  QByteArray carry_;
};

class Recorder final : public QtAudioRecorder {
 public:
  Recorder(std::filesystem::path path, std::unique_ptr<QThread> thread,
           std::unique_ptr<QObject> context, std::unique_ptr<Capture> capture)
      : path_(std::move(path)),
        thread_(std::move(thread)),
        context_(std::move(context)),
        capture_(std::move(capture)) {}

  ~Recorder() override { shut_down(); }

  std::filesystem::path stop() override {
    shut_down();
    return path_;
  }

  // Still works after stop, because shutting down ends the thread but keeps the capture object.
  float average_power_db() override { return capture_->meter.power_db(); }

  std::optional<std::chrono::microseconds> first_sample_delay() const override {
    const auto us = capture_->first_delay_us.load();
    if (us < 0) return std::nullopt;
    return std::chrono::microseconds(us);
  }

  std::uint64_t samples_written() const override { return capture_->samples.load(); }

 private:
  // Runs once; later calls, such as the destructor's after stop, find no thread and return. It
  // must not be called from the capture thread, where the blocking call would wait for itself.
  void shut_down() {
    if (!thread_) return;
    Capture* capture = capture_.get();
    QMetaObject::invokeMethod(
        context_.get(), [capture] { capture->end(); }, Qt::BlockingQueuedConnection);
    // The context object belongs to the capture thread; it is deleted there.
    context_.release()->deleteLater();
    thread_->quit();
    // A QThread must not be destroyed while it runs, so wait for it before the reset.
    thread_->wait();
    thread_.reset();
  }

  std::filesystem::path path_;
  std::unique_ptr<QThread> thread_;
  std::unique_ptr<QObject> context_;
  std::unique_ptr<Capture> capture_;
};

class Microphone final : public QtMicrophone {
 public:
  Microphone() {
    // Connecting to the sound server takes a while the first time; do it as soon as the
    // event loop runs (after the start-up status is up, not before it) rather than at
    // the start of the first dictation.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { (void)QMediaDevices::audioInputs(); });
  }

  Result<std::unique_ptr<AudioRecorder>> start(const std::filesystem::path& path) override {
    // Taken before the device is looked up, so the first sample delay includes the time spent
    // opening the stream.
    const MonoTime started = MonoClock::now();
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull()) {
      log_line("cannot record: no capture device");
      return fail(kCouldNotInitialize);
    }
    // Both device checks come before the file is created, so an unusable device leaves no file
    // behind.
    if (!device.isFormatSupported(recording_format())) {
      log_line("cannot record: the capture device does not take 16 kHz mono 16-bit");
      return fail(kCouldNotInitialize);
    }
    auto file = WavFile::create(path);
    if (!file) {
      log_line("cannot record: " + file.error());
      return fail(kCouldNotInitialize);
    }
    auto capture = std::make_unique<Capture>(std::move(*file), started);
    auto thread = std::make_unique<QThread>();
    thread->setObjectName("mirvo-audio");
    auto context = std::make_unique<QObject>();
    context->moveToThread(thread.get());
    thread->start();
    bool ok = false;
    Capture* c = capture.get();
    QObject* ctx = context.get();
    // Blocking until begin returns is what makes it valid to capture the local device and result
    // by reference.
    QMetaObject::invokeMethod(
        ctx, [c, ctx, &device, &ok] { ok = c->begin(device, ctx); }, Qt::BlockingQueuedConnection);
    // Built even when begin failed, so that a failure goes through the same orderly shutdown.
    auto recorder =
        std::make_unique<Recorder>(path, std::move(thread), std::move(context), std::move(capture));
    if (!ok) {
      // The thread must be done with the file before its path is removed.
      recorder.reset();
      ::unlink(path.c_str());
      log_line("cannot record: the capture stream did not start");
      return fail(kRefusedToStart);
    }
    return std::unique_ptr<AudioRecorder>(std::move(recorder));
  }

  MicrophoneAccess microphone_access() override {
    // Access is judged only by whether an input device is listed; no permission is requested.
    return QMediaDevices::audioInputs().isEmpty() ? MicrophoneAccess::Denied
                                                  : MicrophoneAccess::Authorized;
  }
};

}  // namespace

std::unique_ptr<QtMicrophone> make_qt_microphone() { return std::make_unique<Microphone>(); }

}  // namespace mirvo::linux_backend
