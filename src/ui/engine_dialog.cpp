/*
 * Edits the transcription engine settings, tries them against the chosen server and hands the
 * result to the application as a command. Testing and saving both read the fields through engine()
 * and check them with engine_problem() before going further. A test runs on a worker thread that
 * works on copies of the fields and posts its outcome back, so widgets are touched on the dialog's
 * thread alone. worker_ doubles as the "test running" flag, and generation_ decides whether an
 * outcome still belongs to the fields on screen.
 */
#include "engine_dialog.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <cerrno>
#include <filesystem>

#include "app_identity.h"
#include "base/clock.h"
#include "base/error_text.h"
#include "base/fd.h"
#include "base/io.h"
#include "cloud/engine_client.h"
#include "core/app.h"
#include "core/worker_thread.h"

namespace mirvo::ui {

namespace {

constexpr const char* kIntro =
    "Escolha quem transcreve suas gravações: a plataforma Mirvo, ou um servidor compatível com "
    "OpenAI — na nuvem, com a sua chave, ou neste computador, sem que o áudio saia dele.";
constexpr const char* kPresetPlaceholder = "Preencher com...";
constexpr const char* kEmptyTranscript = "O servidor respondeu, mas sem texto.";

// Text of nothing but spaces becomes empty here, which the empty() checks in engine_problem()
// count on.
std::string trimmed(const QString& text) { return text.trimmed().toStdString(); }

// "a.b.c.d" with every part a decimal number up to 255.
std::optional<int> ipv4_first_octet(std::string_view host) {
  int parts = 0, first = -1;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::string_view part =
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // An empty part comes from a doubled, leading or trailing dot. The limit of three digits keeps
    // the value at 999 or less, so the sum below cannot overflow before it is compared with 255.
    if (part.empty() || part.size() > 3) return std::nullopt;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return std::nullopt;
    if (parts == 0) first = value;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts != 4) return std::nullopt;
  return first;
}

// Writes the sample beside the other temporary recordings, readable by this user only.
Result<std::filesystem::path> write_sample(const std::string& bytes) {
  // The process id and the clock keep names apart between instances and between successive tests.
  const std::filesystem::path path =
      temporary_directory() / (".mirvo-engine-test-" + std::to_string(::getpid()) + "-" +
                               std::to_string(system_clock().unix_nanos()) + ".wav");
  // O_EXCL refuses a name that already exists, even as a symbolic link, and the mode applies from
  // creation, so there is no moment when other users could open the file.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return fail(posix_error("creating " + path.string(), errno));
  if (auto written = write_all(fd.get(), bytes.data(), bytes.size()); !written) {
    // The error_code overload does not throw when the removal fails, so the write error stays the
    // one reported.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return fail("writing " + path.string() + ": " + written.error());
  }
  return path;
}

}  // namespace

bool is_local_host(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);  // "localhost."
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host == "localhost" || host == "::1") return true;
  if (host.starts_with("::ffff:")) host.remove_prefix(7);  // an IPv4 address in IPv6 form
  // An empty optional never equals 127, so other names and malformed addresses count as another
  // machine.
  return ipv4_first_octet(host) == 127;
}

bool key_sent_in_clear(std::string_view base_url, std::string_view api_key) {
  // A blank key means there is nothing to expose, whatever the address.
  if (QString::fromUtf8(api_key.data(), static_cast<qsizetype>(api_key.size()))
          .trimmed()
          .isEmpty()) {
    return false;
  }
  const QUrl url(
      QString::fromUtf8(base_url.data(), static_cast<qsizetype>(base_url.size())).trimmed());
  if (url.scheme() != QLatin1String("http")) return false;
  return !is_local_host(url.host().toStdString());
}

// Returns the first problem found, so the user sees one at a time. It expects the trimmed values
// engine() produces: a model of one space would pass as filled in. Key, language and prompt are
// optional and not checked.
std::string engine_problem(const EngineConfig& engine) {
  if (engine.base_url.empty()) return "Informe o endereço do servidor.";
  // Strict mode reports malformed input as invalid, where the default mode would try to repair it.
  const QUrl url(QString::fromStdString(engine.base_url), QUrl::StrictMode);
  const QString scheme = url.scheme();
  // The scheme test also catches a forgotten prefix: in "localhost:8080/v1", QUrl takes
  // "localhost" for the scheme.
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
      url.host().isEmpty()) {
    return "O endereço deve começar com http:// ou https://, seguido do servidor.";
  }
  if (engine.model.empty()) return "Informe o modelo.";
  return {};
}

std::string engine_test_sample() {
  // The ":/" prefix reads from the resources built into the program. An empty result is the
  // failure signal that start_test() checks for.
  QFile file(QStringLiteral(":/engine-test.wav"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QByteArray bytes = file.readAll();
  // The length is passed explicitly because audio data contains zero bytes, which would end a C
  // string early.
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

EngineDialog::EngineDialog(const std::optional<EngineConfig>& current, CommandSender sender,
                           QWidget* parent)
    : QDialog(parent), sender_(std::move(sender)) {
  setObjectName(QStringLiteral("engine-dialog"));
  setWindowTitle(QString::fromLatin1(kAppName));
  setWindowIcon(app_icon());

  auto* layout = new QVBoxLayout(this);
  // Always the size of its content: it grows when the warning or a long error appears.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  auto* intro = new QLabel(QString::fromUtf8(kIntro), this);
  intro->setWordWrap(true);
  layout->addWidget(intro);

  auto* top = new QFormLayout();
  layout->addLayout(top);
  kind_ = new QComboBox(this);
  kind_->setObjectName(QStringLiteral("engine-kind"));
  // The order of these two items carries meaning: load(), engine(), apply_preset() and
  // update_state() treat index 0 as the platform and 1 as the user's own server.
  kind_->addItem(QString::fromUtf8(kEngineMirvo));
  kind_->addItem(QString::fromUtf8(kEngineOpenAi));
  top->addRow(QStringLiteral("Mecanismo de transcrição"), kind_);

  // Grouping the server fields under one parent lets update_state() enable or disable them all in
  // a single call.
  fields_ = new QWidget(this);
  auto* form = new QFormLayout(fields_);
  form->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(fields_);
  preset_ = new QComboBox(fields_);
  preset_->setObjectName(QStringLiteral("engine-preset"));
  preset_->addItem(QString::fromUtf8(kPresetPlaceholder));
  for (const EnginePreset& preset : kEnginePresets)
    preset_->addItem(QString::fromUtf8(preset.name));
  form->addRow(QStringLiteral("Predefinição"), preset_);

  base_url_ = new QLineEdit(fields_);
  base_url_->setObjectName(QStringLiteral("engine-base-url"));
  base_url_->setPlaceholderText(QStringLiteral("https://servidor/v1"));
  base_url_->setMinimumWidth(360);
  form->addRow(QStringLiteral("Endereço base"), base_url_);
  api_key_ = new QLineEdit(fields_);
  api_key_->setObjectName(QStringLiteral("engine-api-key"));
  api_key_->setEchoMode(QLineEdit::Password);
  api_key_->setPlaceholderText(QStringLiteral("Opcional para servidores locais"));
  form->addRow(QStringLiteral("Chave da API"), api_key_);
  model_ = new QLineEdit(fields_);
  model_->setObjectName(QStringLiteral("engine-model"));
  form->addRow(QStringLiteral("Modelo"), model_);
  language_ = new QLineEdit(fields_);
  language_->setObjectName(QStringLiteral("engine-language"));
  language_->setPlaceholderText(QStringLiteral("pt (opcional)"));
  form->addRow(QStringLiteral("Idioma"), language_);
  prompt_ = new QPlainTextEdit(fields_);
  prompt_->setObjectName(QStringLiteral("engine-prompt"));
  prompt_->setPlaceholderText(
      QStringLiteral("Nomes e termos que o modelo deve reconhecer (opcional)"));
  prompt_->setTabChangesFocus(true);
  prompt_->setFixedHeight(prompt_->fontMetrics().lineSpacing() * 3 + 12);
  form->addRow(QStringLiteral("Vocabulário"), prompt_);
  stream_ =
      new QCheckBox(QStringLiteral("Escrever o texto enquanto é transcrito (streaming)"), fields_);
  stream_->setObjectName(QStringLiteral("engine-stream"));
  form->addRow(QString(), stream_);

  warning_ = new QLabel(QString::fromUtf8(kHttpKeyWarning), this);
  warning_->setObjectName(QStringLiteral("engine-http-warning"));
  warning_->setWordWrap(true);
  warning_->setStyleSheet(QStringLiteral("color: #B45309; font-weight: bold;"));
  layout->addWidget(warning_);
  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("engine-message"));
  message_->setWordWrap(true);
  // Errors and transcripts can contain markup characters; the label's automatic format detection
  // could otherwise render them as rich text.
  message_->setTextFormat(Qt::PlainText);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(message_);

  auto* buttons = new QHBoxLayout();
  layout->addLayout(buttons);
  // Alt+T, Alt+C and Alt+S reach the buttons from the keyboard.
  test_ = new QPushButton(QStringLiteral("&Testar"), this);
  test_->setObjectName(QStringLiteral("engine-test"));
  // Push buttons in a dialog are auto-default unless told otherwise, and Enter would then press
  // the focused one. Switched off, Enter stays with "Salvar".
  test_->setAutoDefault(false);
  buttons->addWidget(test_);
  buttons->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("&Cancelar"), this);
  cancel->setObjectName(QStringLiteral("engine-cancel"));
  cancel->setAutoDefault(false);
  buttons->addWidget(cancel);
  save_ = new QPushButton(QStringLiteral("&Salvar"), this);
  save_->setObjectName(QStringLiteral("engine-save"));
  save_->setDefault(true);
  buttons->addWidget(save_);

  // The signals are connected only once every widget exists. Adding the first item to a combo box
  // already changes its index, so an earlier connection would run update_state() on pointers not
  // yet set.
  connect(kind_, &QComboBox::currentIndexChanged, this, [this] { update_state(); });
  // activated fires for the user's choices only, so returning to the placeholder does not come
  // back here. The placeholder shifts the presets by one: choosing index 2 applies
  // kEnginePresets[1].
  connect(preset_, &QComboBox::activated, this, [this](int index) {
    if (index > 0) apply_preset(kEnginePresets[index - 1]);
    preset_->setCurrentIndex(0);
  });
  connect(base_url_, &QLineEdit::textChanged, this, [this] { update_state(); });
  connect(api_key_, &QLineEdit::textChanged, this, [this] { update_state(); });
  connect(test_, &QPushButton::clicked, this, [this] { start_test(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(save_, &QPushButton::clicked, this, [this] { save(); });

  load(current);
}

EngineDialog::~EngineDialog() {
  // Cancels a test still on its way and waits for its thread, which posts to this object.
  worker_.reset();
}

void EngineDialog::load(const std::optional<EngineConfig>& current) {
  // Makes the result of a test still running stale. The test itself goes on, and testing() stays
  // true until it reports.
  ++generation_;
  // Without a configuration the defaults go into the fields, so nothing from an earlier opening
  // remains.
  const EngineConfig engine = current.value_or(EngineConfig{});
  kind_->setCurrentIndex(current ? 1 : 0);
  preset_->setCurrentIndex(0);
  base_url_->setText(QString::fromStdString(engine.base_url));
  api_key_->setText(QString::fromStdString(engine.api_key));
  model_->setText(QString::fromStdString(engine.model));
  language_->setText(QString::fromStdString(engine.language));
  prompt_->setPlainText(QString::fromStdString(engine.prompt));
  stream_->setChecked(engine.stream);
  show_message(QString(), false);
  // Called explicitly because the setters above emit their signals only when a value really
  // changes.
  update_state();
}

std::optional<EngineConfig> EngineDialog::engine() const {
  // Text left in the server fields is ignored while the platform is chosen.
  if (kind_->currentIndex() == 0) return std::nullopt;
  EngineConfig engine;
  engine.base_url = trimmed(base_url_->text());
  // "https://host/v1/" names the same server as "https://host/v1".
  while (engine.base_url.size() > 1 && engine.base_url.back() == '/') engine.base_url.pop_back();
  engine.api_key = trimmed(api_key_->text());
  engine.model = trimmed(model_->text());
  engine.language = trimmed(language_->text());
  engine.prompt = trimmed(prompt_->toPlainText());
  engine.stream = stream_->isChecked();
  return engine;
}

void EngineDialog::apply_preset(const EnginePreset& preset) {
  // The key, language, prompt and streaming choice are left as they are, so a key already typed is
  // kept with the new address.
  kind_->setCurrentIndex(1);
  base_url_->setText(QString::fromUtf8(preset.base_url));
  model_->setText(QString::fromUtf8(preset.model));
  update_state();
}

// Derives everything from the current widgets and worker_, so it can be called at any time and
// repeatedly. No signal announces a change of worker_, so code that sets or resets it has to call
// this afterwards.
void EngineDialog::update_state() {
  const bool own_server = kind_->currentIndex() == 1;
  fields_->setEnabled(own_server);
  test_->setEnabled(own_server && !testing());
  // The warning only informs: neither start_test() nor save() tests this condition.
  warning_->setVisible(own_server && key_sent_in_clear(base_url_->text().toStdString(),
                                                       api_key_->text().toStdString()));
}

void EngineDialog::show_message(const QString& text, bool error) {
  message_->setText(text);
  message_->setStyleSheet(error ? QStringLiteral("color: #DC2626;") : QString());
  // Hiding the empty label gives its space back, and the fixed-size layout shrinks the dialog.
  message_->setVisible(!text.isEmpty());
}

void EngineDialog::start_test() {
  const std::optional<EngineConfig> engine = this->engine();
  if (!engine || testing()) return;
  // Checked before the sample is read, so an incomplete form costs neither a thread nor a request.
  if (const std::string problem = engine_problem(*engine); !problem.empty()) {
    show_message(QString::fromStdString(problem), true);
    return;
  }
  std::string sample = engine_test_sample();
  if (sample.empty()) {
    show_message(QStringLiteral("A gravação de teste não foi encontrada."), true);
    return;
  }
  // The test carries this number with it. If it is 3 and load() then raises generation_ to 4,
  // finish_test() drops the outcome.
  const std::uint64_t generation = ++generation_;
  auto token = std::make_shared<CancelToken>();
  // The engine and sample are captured by value, since the fields may be edited while the worker
  // runs.
  auto body = [this, generation, token, engine = *engine, sample = std::move(sample)] {
    bool ok = false;
    // Holds the transcript when ok is true and an error message otherwise.
    std::string text;
    // The sample goes through a file because the transcription call takes a path.
    if (auto path = write_sample(sample); !path) {
      text = path.error();
    } else {
      // The request watches the worker's token: closing the application during a test ends
      // the request at once instead of waiting for the server.
      if (auto client = cloud::HttpClient::create({}, token); !client) {
        text = client.error();
      } else if (auto result = cloud::engine_transcribe_file(*client, engine, *path, engine.stream,
                                                             [](std::string_view) {});
                 !result) {
        text = result.error().user_message();
      } else {
        ok = true;
        text = *result;
      }
      std::error_code ignored;
      // Reached whether the request succeeded or failed, so a test leaves no recording behind.
      std::filesystem::remove(*path, ignored);
    }
    // The dialog waits for this thread before it goes, so it is still there.
    QMetaObject::invokeMethod(
        this,
        [this, generation, ok, shown = QString::fromStdString(text)] {
          // Runs on the dialog's thread, from its event loop.
          finish_test(generation, ok, shown);
        },
        Qt::QueuedConnection);
  };
  auto worker = start_worker_thread("mirvo-engine-test", token, body);
  if (!worker) {
    // worker_ is still null here, so another test can be started.
    show_message(QString::fromStdString(worker.error()), true);
    return;
  }
  // Even a worker that ends at once finds worker_ set: its queued call cannot run until this
  // function has returned to the event loop.
  worker_ = std::move(*worker);
  show_message(QString::fromUtf8(kTesting), false);
  update_state();
}

void EngineDialog::finish_test(std::uint64_t generation, bool ok, const QString& text) {
  worker_.reset();  // its last step was posting this
  // Comes before the generation check so that "Testar" is enabled again even when the outcome is
  // stale.
  update_state();
  if (generation != generation_) return;
  if (ok) {
    // A blank transcript still counts as success, because the server answered; the user is told so
    // instead of seeing nothing.
    show_message(text.trimmed().isEmpty() ? QString::fromUtf8(kEmptyTranscript) : text, false);
  } else {
    show_message(text, true);
  }
}

void EngineDialog::save() {
  const std::optional<EngineConfig> engine = this->engine();
  // Choosing the platform leaves nothing to check, and the empty optional itself is sent to say
  // so.
  if (engine) {
    if (const std::string problem = engine_problem(*engine); !problem.empty()) {
      show_message(QString::fromStdString(problem), true);
      return;
    }
  }
  (void)sender_.try_send(cmd::SaveEngineSettings{engine});
  // Hides the dialog without deleting it; QtEngineSettings::open() reuses it.
  accept();
}

// The dialog has no parent to delete it. If it is already gone the pointer is null, and delete
// does nothing.
QtEngineSettings::~QtEngineSettings() { delete dialog_.data(); }

void QtEngineSettings::open(const std::optional<EngineConfig>& current, CommandSender sender) {
  if (!dialog_) {
    dialog_ = new EngineDialog(current, std::move(sender));
  } else if (!dialog_->isVisible()) {
    // A hidden dialog may still hold edits the user cancelled, so the current settings replace
    // them.
    dialog_->load(current);
  }
  // An open dialog keeps what the user is typing; it only comes to the front.
  dialog_->show();
  dialog_->raise();
  dialog_->activateWindow();
}

}  // namespace mirvo::ui
