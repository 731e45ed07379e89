/*
 * Drives the transcription engine dialog the way a user does, by filling and clicking widgets
 * found by object name, then reads what it sent from the receiving end of a channel. Saving should
 * put exactly one SaveEngineSettings on that channel; choosing presets, cancelling and testing
 * should put nothing there. The connection tests talk to EngineServer, a local HTTP server that
 * holds its answers, so a test can look at the dialog while a request is under way. Results reach
 * the dialog only while Qt events are processed, so those tests wait through wait_in_event_loop.
 */
#include "ui/engine_dialog.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/fd.h"
#include "qt_test_util.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace mirvo::ui {
namespace {

using testing::received;
using testing::settle;

// Searches the whole widget tree for both the type and the object name, so the names used here
// must match those the dialog gives its widgets. A mismatch in either one reports the name.
template <typename T>
T* child(QWidget* w, const char* name) {
  T* found = w->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

QLineEdit* line(QWidget* w, const char* name) { return child<QLineEdit>(w, name); }
std::string text_of(QWidget* w, const char* name) { return line(w, name)->text().toStdString(); }
std::string message(QWidget* w) { return child<QLabel>(w, "engine-message")->text().toStdString(); }
// Errors and ordinary results share one label, and the colour in its style sheet is what marks an
// error. isVisibleTo asks whether the label would show if the dialog did, so it also works on a
// dialog that was never shown.
bool shows_error(QWidget* w) {
  auto* label = child<QLabel>(w, "engine-message");
  return label->isVisibleTo(w) && label->styleSheet().contains(QStringLiteral("color"));
}

void choose_preset(QWidget* w, const std::string& name) {
  auto* presets = child<QComboBox>(w, "engine-preset");
  const int index = presets->findText(QString::fromStdString(name));
  // findText returns -1 for an unknown name. Index 0 is refused as well, since no preset is
  // expected there.
  ASSERT_GT(index, 0) << name;
  presets->setCurrentIndex(index);
  // setCurrentIndex does not emit activated, which Qt reserves for a choice made by the user, so
  // the helper emits it itself.
  emit presets->activated(index);
}

// Returns the engine from the single message sent. An empty result can mean a wrong message or a
// save that carries no engine, so a test for the latter has to compare the message itself. gtest's
// ASSERT macros need a void function, hence the explicit return when the count is wrong.
std::optional<EngineConfig> saved(const std::vector<AppCommand>& sent) {
  EXPECT_EQ(sent.size(), 1u);
  if (sent.size() != 1) return std::nullopt;
  const auto* save = std::get_if<cmd::SaveEngineSettings>(&sent[0]);
  EXPECT_NE(save, nullptr) << "not a SaveEngineSettings";
  return save ? save->engine : std::nullopt;
}

TEST(EngineDialog, PresetsFillTheFieldsAndNeverAKey) {
  Channel channel = make_channel();
  EngineDialog dialog(std::nullopt, channel.sender);
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Mirvo Recorder");
  EXPECT_FALSE(dialog.windowIcon().isNull());
  EXPECT_EQ(child<QComboBox>(&dialog, "engine-kind")->currentText().toStdString(), kEngineMirvo);
  EXPECT_FALSE(line(&dialog, "engine-base-url")->isEnabled()) << "Mirvo needs no fields";
  EXPECT_FALSE(child<QPushButton>(&dialog, "engine-test")->isEnabled());
  EXPECT_EQ(line(&dialog, "engine-api-key")->echoMode(), QLineEdit::Password);

  // Typed before any preset is chosen, so each pass below shows that the key survives the change
  // of URL and model.
  line(&dialog, "engine-api-key")->setText(QStringLiteral("sk-mine"));
  struct Case {
    const char* preset;
    const char* base_url;
    const char* model;
  } cases[] = {
      {"OpenAI", "https://api.openai.com/v1", "whisper-1"},
      {"Groq", "https://api.groq.com/openai/v1", "whisper-large-v3"},
      {"whisper.cpp (neste computador)", "http://127.0.0.1:8080/v1", "whisper-1"},
      {"faster-whisper (neste computador)", "http://127.0.0.1:8000/v1",
       "Systran/faster-whisper-small"},
  };
  for (const auto& c : cases) {
    choose_preset(&dialog, c.preset);
    EXPECT_EQ(child<QComboBox>(&dialog, "engine-kind")->currentText().toStdString(), kEngineOpenAi)
        << c.preset;
    EXPECT_EQ(text_of(&dialog, "engine-base-url"), c.base_url);
    EXPECT_EQ(text_of(&dialog, "engine-model"), c.model);
    EXPECT_EQ(text_of(&dialog, "engine-api-key"), "sk-mine") << "the key is the user's";
    EXPECT_TRUE(line(&dialog, "engine-base-url")->isEnabled());
    EXPECT_TRUE(child<QPushButton>(&dialog, "engine-test")->isEnabled());
  }
  // The other half of the rule, run over the whole preset list and not just the table above: an
  // empty key must stay empty.
  for (const EnginePreset& preset : kEnginePresets) {
    line(&dialog, "engine-api-key")->clear();
    choose_preset(&dialog, preset.name);
    EXPECT_TRUE(line(&dialog, "engine-api-key")->text().isEmpty()) << preset.name;
  }
  EXPECT_TRUE(received(channel.receiver).empty()) << "nothing is sent before Salvar";
}

TEST(EngineDialog, WarnsWhenTheKeyWouldCrossTheNetworkInTheClear) {
  struct Case {
    const char* base_url;
    const char* key;
    bool warns;
  } cases[] = {
      {"http://192.168.1.5:8080/v1", "sk-1", true},
      {"http://192.168.1.5", "sk-1", true},
      {"HTTP://10.0.0.2/v1", "sk-1", true},
      {"http://api.example.com/v1", "sk-1", true},
      {"http://127.0.0.1.example.com/v1", "sk-1", true},
      {"http://localhost.example.com/v1", "sk-1", true},
      {"http://[::2]:8080/v1", "sk-1", true},
      {"http://127.0.0.1:8080/v1", "sk-1", false},
      {"http://127.45.0.9/v1", "sk-1", false},
      {"http://localhost:8000/v1", "sk-1", false},
      {"http://LocalHost/v1", "sk-1", false},
      {"http://[::1]:8080/v1", "sk-1", false},
      {"https://x", "sk-1", false},
      {"https://192.168.1.5/v1", "sk-1", false},
      {"http://192.168.1.5:8080/v1", "", false},
      {"http://192.168.1.5:8080/v1", "   ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_sent_in_clear(c.base_url, c.key), c.warns) << c.base_url << " key=" << c.key;
  }

  // The dialog shows the warning as the fields change.
  Channel channel = make_channel();
  EngineDialog dialog(std::nullopt, channel.sender);
  auto* warning = child<QLabel>(&dialog, "engine-http-warning");
  EXPECT_FALSE(warning->isVisibleTo(&dialog));
  // This preset has an https URL, so adding a key alone must not bring up the warning; changing
  // the URL to plain http does.
  choose_preset(&dialog, "OpenAI");
  line(&dialog, "engine-api-key")->setText(QStringLiteral("sk-1"));
  EXPECT_FALSE(warning->isVisibleTo(&dialog));
  line(&dialog, "engine-base-url")->setText(QStringLiteral("http://192.168.1.5:8080/v1"));
  EXPECT_TRUE(warning->isVisibleTo(&dialog));
  EXPECT_EQ(warning->text().toStdString(), kHttpKeyWarning);
  line(&dialog, "engine-api-key")->clear();
  EXPECT_FALSE(warning->isVisibleTo(&dialog)) << "no key, nothing to give away";
  line(&dialog, "engine-api-key")->setText(QStringLiteral("sk-1"));
  child<QComboBox>(&dialog, "engine-kind")->setCurrentIndex(0);
  EXPECT_FALSE(warning->isVisibleTo(&dialog)) << "the Mirvo platform sends no key there";
}

TEST(EngineDialog, SalvarSendsTheFieldsOrBackToMirvo) {
  Channel channel = make_channel();
  EngineDialog dialog(std::nullopt, channel.sender);
  dialog.show();
  choose_preset(&dialog, "Groq");
  // The spaces and the trailing slash are there to be removed: the saved URL has to end in /v1.
  line(&dialog, "engine-base-url")->setText(QStringLiteral("  https://api.groq.com/openai/v1/ "));
  line(&dialog, "engine-api-key")->setText(QStringLiteral("gsk-secret"));
  line(&dialog, "engine-language")->setText(QStringLiteral("pt"));
  child<QPlainTextEdit>(&dialog, "engine-prompt")->setPlainText(QStringLiteral("Mirvo, Supabase"));
  child<QCheckBox>(&dialog, "engine-stream")->setChecked(true);
  child<QPushButton>(&dialog, "engine-save")->click();
  // received takes the messages out of the channel, so each later call sees only what was sent
  // since.
  const auto engine = saved(received(channel.receiver));
  ASSERT_TRUE(engine.has_value());
  EXPECT_EQ(engine->base_url, "https://api.groq.com/openai/v1");
  EXPECT_EQ(engine->api_key, "gsk-secret");
  // Never typed in this test: the model comes from the Groq preset.
  EXPECT_EQ(engine->model, "whisper-large-v3");
  EXPECT_EQ(engine->language, "pt");
  EXPECT_EQ(engine->prompt, "Mirvo, Supabase");
  EXPECT_TRUE(engine->stream);
  EXPECT_FALSE(dialog.isVisible()) << "saved: the dialog closes";

  // A local server without key, language or vocabulary.
  dialog.load(std::nullopt);
  dialog.show();
  choose_preset(&dialog, "whisper.cpp (neste computador)");
  child<QPushButton>(&dialog, "engine-save")->click();
  const auto local = saved(received(channel.receiver));
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->base_url, "http://127.0.0.1:8080/v1");
  // Presets leave the key alone, so these empty fields show that load(std::nullopt) cleared what
  // the first save had used.
  EXPECT_TRUE(local->api_key.empty());
  EXPECT_TRUE(local->language.empty());
  EXPECT_TRUE(local->prompt.empty());
  EXPECT_FALSE(local->stream);

  // Back to the platform.
  dialog.load(*local);
  dialog.show();
  // Index 0 is the Mirvo platform, which is saved as a message with no engine at all.
  child<QComboBox>(&dialog, "engine-kind")->setCurrentIndex(0);
  child<QPushButton>(&dialog, "engine-save")->click();
  const auto sent = received(channel.receiver);
  ASSERT_EQ(sent.size(), 1u);
  // Compared directly because saved() returns an empty optional for a wrong message too.
  EXPECT_EQ(sent[0], AppCommand(cmd::SaveEngineSettings{std::nullopt}));
}

TEST(EngineDialog, IncompleteFieldsAreNotSaved) {
  // In order: no URL, no scheme, a scheme other than http or https, no host, no model, and a model
  // of spaces only.
  struct Case {
    const char* base_url;
    const char* model;
  } cases[] = {
      {"", "whisper-1"},
      {"api.openai.com/v1", "whisper-1"},
      {"ftp://files.example.com/v1", "whisper-1"},
      {"https://", "whisper-1"},
      {"https://api.openai.com/v1", ""},
      {"https://api.openai.com/v1", "   "},
  };
  Channel channel = make_channel();
  EngineDialog dialog(std::nullopt, channel.sender);
  dialog.show();
  // Index 1 is the kind that uses the typed fields; with index 0 they would not be needed and the
  // save would go through.
  child<QComboBox>(&dialog, "engine-kind")->setCurrentIndex(1);
  for (const auto& c : cases) {
    line(&dialog, "engine-base-url")->setText(QString::fromUtf8(c.base_url));
    line(&dialog, "engine-model")->setText(QString::fromUtf8(c.model));
    child<QPushButton>(&dialog, "engine-save")->click();
    EXPECT_TRUE(received(channel.receiver).empty()) << c.base_url << " / " << c.model;
    EXPECT_TRUE(dialog.isVisible()) << c.base_url;
    EXPECT_TRUE(shows_error(&dialog)) << c.base_url << " / " << c.model;
    // The same fields must also stop a connection test. testing() can be read straight after the
    // click because a test that did start would still be running then.
    child<QPushButton>(&dialog, "engine-test")->click();
    EXPECT_FALSE(dialog.testing()) << "nothing to test against: " << c.base_url;
  }
}

TEST(EngineDialog, OpensWithTheCurrentEngineAndKeepsTypingWhileOpen) {
  EngineConfig current;
  current.base_url = "http://127.0.0.1:8000/v1";
  current.api_key = "local-key";
  current.model = "Systran/faster-whisper-small";
  current.language = "pt";
  current.prompt = "Mirvo";
  current.stream = true;
  Channel channel = make_channel();
  QtEngineSettings settings;
  settings.open(current, channel.sender);
  EngineDialog* dialog = settings.dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->engine().value().base_url, current.base_url);
  EXPECT_EQ(dialog->engine().value().api_key, current.api_key);
  EXPECT_EQ(dialog->engine().value().model, current.model);
  EXPECT_EQ(dialog->engine().value().language, current.language);
  EXPECT_EQ(dialog->engine().value().prompt, current.prompt);
  EXPECT_TRUE(dialog->engine().value().stream);

  // Asked again while open: the same window, with what the user typed.
  line(dialog, "engine-model")->setText(QStringLiteral("typed"));
  // Passes the original configuration again, so the typed model would be lost if open reloaded a
  // dialog that is already visible.
  settings.open(current, channel.sender);
  EXPECT_EQ(settings.dialog(), dialog);
  EXPECT_EQ(text_of(dialog, "engine-model"), "typed");

  // Closed without saving, then opened: the saved configuration again.
  child<QPushButton>(dialog, "engine-cancel")->click();
  EXPECT_FALSE(dialog->isVisible());
  // Opening with no engine shows that the fields come from the argument once the dialog was
  // closed, not from the earlier configuration or the unsaved text.
  settings.open(std::nullopt, channel.sender);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(dialog->engine().has_value()) << "the platform is the engine now";
  EXPECT_TRUE(received(channel.receiver).empty());
}

// An OpenAI-compatible server on loopback that holds each answer until the test lets it go.
class EngineServer {
 public:
  // Binding comes before the listening thread starts, so the port is already known. The
  // constructor then waits until the server runs, which lets a test use base_url() at once.
  EngineServer() {
    server_.Post(
        "/v1/audio/transcriptions", [this](const httplib::Request& req, httplib::Response& res) {
          {
            // The handler runs on a server thread. wait_for gives up the mutex while it waits, so
            // the test can still call release() and the getters during a held request.
            std::unique_lock lock(mutex_);
            // Counted and copied before the wait, so requests() == 1 tells a test that the request
            // has arrived and is being held.
            ++requests_;
            authorization_ = req.get_header_value("Authorization");
            file_ = req.get_file_value("file").content;
            model_ = req.get_file_value("model").content;
            // The limit only ends a test that is failing anyway.
            changed_.wait_for(lock, std::chrono::seconds(20),
                              [this] { return released_ > 0 || stopping_; });
            // releases are counted, so one given before the request arrives is kept for it. The
            // check keeps the count from going below 0 when the wait ended through shutdown or the
            // time limit.
            if (released_ > 0) --released_;
            ++answered_;
          }
          // Any key other than good-key is refused with a 401 and a JSON error, which gives the
          // dialog a server error to show. The mutex is already free here.
          if (req.get_header_value("Authorization") == "Bearer good-key") {
            res.set_content(R"({"text":"Olá, este é um teste do Mirvo."})", "application/json");
          } else {
            res.status = 401;
            res.set_content(R"({"error":{"message":"Incorrect API key provided"}})",
                            "application/json");
          }
        });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    EXPECT_TRUE(mirvo::testing::wait_until([this] { return server_.is_running(); }));
  }
  // stopping_ is set and announced first so that a held handler wakes up. Without that, joining
  // the thread would last until the handler's 20 second limit. The join has to happen before the
  // members the handler uses are destroyed.
  ~EngineServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    server_.stop();
    thread_.join();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }
  // Lets one request through, whether it is already waiting or still to come.
  void release() {
    {
      std::lock_guard lock(mutex_);
      ++released_;
    }
    changed_.notify_all();
  }
  // These getters lock because the handler writes the same members from another thread.
  int answered() {
    std::lock_guard lock(mutex_);
    return answered_;
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::string authorization() {
    std::lock_guard lock(mutex_);
    return authorization_;
  }
  std::string file() {
    std::lock_guard lock(mutex_);
    return file_;
  }
  std::string model() {
    std::lock_guard lock(mutex_);
    return model_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Releases not yet used by a request.
  int released_ = 0;
  int requests_ = 0;
  // Counts the requests no longer held, including those let go by shutdown or the time limit. It
  // trails requests_ while an answer is held back.
  int answered_ = 0;
  bool stopping_ = false;
  std::string authorization_, file_, model_;
};

// A loopback port nobody listens on: bound, then closed again.
int closed_port() {
  mirvo::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_TRUE(fd);
  // Zeroed, so the port is 0 and the kernel picks a free one; getsockname then tells which. With
  // no listen call, a connection to it is refused.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
  EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
  return ntohs(address.sin_port);
}

// Tests run on the GUI thread, so a plain wait would keep Qt from delivering the very result being
// waited for. Processing events during the wait avoids that, and 20 seconds bounds a failing test.
bool wait_in_event_loop(const std::function<bool()>& done) {
  return mirvo::testing::wait_until(done, std::chrono::seconds(20),
                                    [] { QCoreApplication::processEvents(); });
}

TEST(EngineDialog, TestarShowsTheServersTextOrItsError) {
  mirvo::testing::TempDir tmp("mirvo-engine-dialog");
  // Sends temporary files to an empty directory of this test's own, so a sample left behind by the
  // dialog shows up in tmp.entries().
  mirvo::testing::EnvGuard tmpdir("TMPDIR", tmp.path().string());
  // Declared before the dialog and so destroyed after it: the server outlives any request the
  // dialog still has open.
  EngineServer server;
  Channel channel = make_channel();
  EngineDialog dialog(std::nullopt, channel.sender);
  dialog.show();
  child<QComboBox>(&dialog, "engine-kind")->setCurrentIndex(1);
  line(&dialog, "engine-base-url")->setText(QString::fromStdString(server.base_url()));
  line(&dialog, "engine-model")->setText(QStringLiteral("whisper-1"));
  line(&dialog, "engine-api-key")->setText(QStringLiteral("good-key"));
  auto* test = child<QPushButton>(&dialog, "engine-test");

  test->click();
  // The server holds its answer: the click has returned and the window keeps working.
  ASSERT_TRUE(wait_in_event_loop([&] { return server.requests() == 1; }));
  EXPECT_TRUE(dialog.testing());
  EXPECT_EQ(message(&dialog), kTesting);
  EXPECT_FALSE(test->isEnabled()) << "one test at a time";
  server.release();
  ASSERT_TRUE(wait_in_event_loop([&] { return !dialog.testing(); }));
  EXPECT_EQ(message(&dialog), "Olá, este é um teste do Mirvo.");
  EXPECT_FALSE(shows_error(&dialog));
  EXPECT_TRUE(test->isEnabled());
  EXPECT_EQ(server.authorization(), "Bearer good-key");
  EXPECT_EQ(server.model(), "whisper-1");
  EXPECT_EQ(server.file(), engine_test_sample()) << "the bundled sample is what is sent";
  EXPECT_GT(engine_test_sample().size(), 44u);
  EXPECT_TRUE(tmp.entries().empty()) << "the sample's temporary copy is removed";

  // A refused key: the error, not a text.
  line(&dialog, "engine-api-key")->setText(QStringLiteral("bad-key"));
  // Released before the click: the server keeps the release and answers this request without
  // holding it.
  server.release();
  test->click();
  ASSERT_TRUE(wait_in_event_loop([&] { return !dialog.testing(); }));
  // The total includes the first test, so the second click made exactly one request.
  EXPECT_EQ(server.requests(), 2);
  EXPECT_TRUE(shows_error(&dialog));
  EXPECT_FALSE(message(&dialog).empty());
  EXPECT_NE(message(&dialog), "Olá, este é um teste do Mirvo.");
  EXPECT_EQ(message(&dialog).find("bad-key"), std::string::npos) << "the key is never shown";
  EXPECT_TRUE(tmp.entries().empty());

  // Nobody listening: the connection error.
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1";
  line(&dialog, "engine-base-url")->setText(QString::fromStdString(closed));
  test->click();
  ASSERT_TRUE(wait_in_event_loop([&] { return !dialog.testing(); }));
  EXPECT_TRUE(shows_error(&dialog));
  EXPECT_FALSE(message(&dialog).empty());
  EXPECT_TRUE(received(channel.receiver).empty()) << "a test saves nothing";
}

TEST(EngineDialog, ClosingDuringATestEndsItsRequestAtOnce) {
  EngineServer server;
  Channel channel = make_channel();
  // Held by pointer so that the test can destroy the dialog while its request is still open.
  auto dialog = std::make_unique<EngineDialog>(std::nullopt, channel.sender);
  dialog->show();
  child<QComboBox>(dialog.get(), "engine-kind")->setCurrentIndex(1);
  line(dialog.get(), "engine-base-url")->setText(QString::fromStdString(server.base_url()));
  line(dialog.get(), "engine-model")->setText(QStringLiteral("whisper-1"));
  child<QPushButton>(dialog.get(), "engine-test")->click();
  ASSERT_TRUE(wait_in_event_loop([&] { return server.requests() == 1; }));
  dialog.reset();  // the application quits while the server still thinks
  // Nothing has been released yet, so a count of 0 means that the destructor returned while the
  // server was still holding the answer.
  EXPECT_EQ(server.answered(), 0) << "the dialog waited for the server's answer";
  server.release();
}

TEST(EngineDialog, AResultForFieldsSinceReloadedIsNotShown) {
  EngineServer server;
  Channel channel = make_channel();
  EngineDialog dialog(std::nullopt, channel.sender);
  dialog.show();
  child<QComboBox>(&dialog, "engine-kind")->setCurrentIndex(1);
  line(&dialog, "engine-base-url")->setText(QString::fromStdString(server.base_url()));
  line(&dialog, "engine-model")->setText(QStringLiteral("whisper-1"));
  line(&dialog, "engine-api-key")->setText(QStringLiteral("good-key"));
  child<QPushButton>(&dialog, "engine-test")->click();
  ASSERT_TRUE(wait_in_event_loop([&] { return server.requests() == 1; }));
  dialog.load(std::nullopt);  // closed and opened again meanwhile
  server.release();
  // The old test has to be over before the message is read; otherwise an empty label would prove
  // nothing. The server accepts good-key, so a result that was not dropped would have put its text
  // there.
  ASSERT_TRUE(wait_in_event_loop([&] { return !dialog.testing(); }));
  EXPECT_TRUE(message(&dialog).empty());
  settle();
}

}  // namespace
}  // namespace mirvo::ui
