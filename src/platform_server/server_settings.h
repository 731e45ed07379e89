#pragma once
// What whoever starts mirvo-platform chooses: identity, transcripts and faults.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace mirvo::platform_server {

// Endpoints a forced failure can target.
enum class Endpoint { Transcribe, Refresh, Poll };

// Answer `status` to the next `count` requests of one endpoint.
struct ForcedFailure {
  int status = 500;
  int count = 0;
};

enum class StreamFaultMode { None, Cut, Silent, Error };

struct StreamFault {
  StreamFaultMode mode = StreamFaultMode::None;
  int after_deltas = 1;                                    // pieces sent before the fault
  std::string error_text = "Erro simulado da plataforma";  // for Error
  std::chrono::milliseconds silence{120'000};              // for Silent
  int streams = 0;                                         // 0 = every stream; else how many more
};

struct Faults {
  std::optional<ForcedFailure> transcribe;
  std::optional<ForcedFailure> refresh;
  std::optional<ForcedFailure> poll;
  StreamFault stream;
  std::chrono::milliseconds delta_delay{0};
  std::int64_t token_lifetime_s = 3600;

  std::optional<ForcedFailure>& forced(Endpoint e) {
    return e == Endpoint::Transcribe ? transcribe : e == Endpoint::Refresh ? refresh : poll;
  }
};

struct ServerSettings {
  int port = 0;  // 0 = any free port
  std::string user_id = "00000000-0000-4000-8000-000000000001";
  std::string email = "teste@mirvo.local";
  std::string publishable_key = "mirvo-local-publishable-key";
  std::string fixed_transcript = "Olá, este é um teste do Mirvo.";
  std::deque<std::string> scripted_transcripts;  // one per request, before the fixed text
  bool auto_approve = false;
  Faults faults;
};

}  // namespace mirvo::platform_server
