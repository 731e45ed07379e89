#pragma once
// The transcription engine settings: the Mirvo platform, or an OpenAI-compatible server of the
// user's choice (a cloud provider with their own key, or a server on their own machine).
// "Testar" sends a short sample recording with the fields as they stand; "Salvar" hands the
// fields to the application, which writes the configuration.
#include <QDialog>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel.h"
#include "core/config.h"
#include "core/platform.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace mirvo::ui {

// Fills the fields of a well-known server; never a key.
struct EnginePreset {
  const char* name;
  const char* base_url;
  const char* model;
};
inline constexpr EnginePreset kEnginePresets[] = {
    {"OpenAI", "https://api.openai.com/v1", "whisper-1"},
    {"Groq", "https://api.groq.com/openai/v1", "whisper-large-v3"},
    {"whisper.cpp (neste computador)", "http://127.0.0.1:8080/v1", "whisper-1"},
    {"faster-whisper (neste computador)", "http://127.0.0.1:8000/v1",
     "Systran/faster-whisper-small"},
};

inline constexpr const char* kEngineMirvo = "Mirvo (plataforma)";
inline constexpr const char* kEngineOpenAi = "Servidor compatível com OpenAI";
inline constexpr const char* kHttpKeyWarning =
    "Atenção: este endereço usa http sem criptografia e não é este computador. A chave será "
    "enviada sem proteção pela rede. Prefira https.";
inline constexpr const char* kTesting = "Testando...";

// 127.0.0.0/8, ::1 and localhost: a connection that never leaves this machine.
bool is_local_host(std::string_view host);
// True when `base_url` is plain http to another machine and a key would travel with it.
bool key_sent_in_clear(std::string_view base_url, std::string_view api_key);
// What is wrong with the fields for saving or testing, in the user's words; empty when
// nothing is.
std::string engine_problem(const EngineConfig& engine);

// The bundled sample recording (16 kHz mono) that "Testar" sends.
std::string engine_test_sample();

class EngineDialog final : public QDialog {
 public:
  EngineDialog(const std::optional<EngineConfig>& current, CommandSender sender,
               QWidget* parent = nullptr);
  ~EngineDialog() override;

  // Puts `current` into the fields and forgets the last test's result.
  void load(const std::optional<EngineConfig>& current);
  // The fields as they stand: none when the Mirvo platform is chosen.
  std::optional<EngineConfig> engine() const;
  void apply_preset(const EnginePreset& preset);

  // True while a test is on its way.
  bool testing() const { return worker_ != nullptr; }

 private:
  void update_state();
  void start_test();
  void finish_test(std::uint64_t generation, bool ok, const QString& text);
  void save();
  void show_message(const QString& text, bool error);

  CommandSender sender_;
  QComboBox* kind_;
  QComboBox* preset_;
  QWidget* fields_;
  QLineEdit* base_url_;
  QLineEdit* api_key_;
  QLineEdit* model_;
  QLineEdit* language_;
  QPlainTextEdit* prompt_;
  QCheckBox* stream_;
  QLabel* warning_;
  QLabel* message_;
  QPushButton* test_;
  QPushButton* save_;
  // Results of a test started before the fields were reloaded are not shown.
  std::uint64_t generation_ = 0;
  std::unique_ptr<WorkerHandle> worker_;
};

// The EngineSettings of the platform seam: one dialog, reused while it is open.
class QtEngineSettings final : public EngineSettings {
 public:
  ~QtEngineSettings() override;
  void open(const std::optional<EngineConfig>& current, CommandSender sender) override;
  EngineDialog* dialog() const { return dialog_.data(); }

 private:
  QPointer<EngineDialog> dialog_;
};

}  // namespace mirvo::ui
