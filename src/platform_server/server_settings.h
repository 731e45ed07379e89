#pragma once
// What whoever starts mirvo-platform chooses: identity, transcripts and faults.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace mirvo::platform_server {

// Endpoints a forced failure can target.
enum class Endpoint { Transcribe, Refresh, Poll, Engine };

// Answer `status` to the next `count` requests of one endpoint.
struct ForcedFailure {
  int status = 500;
  int count = 0;
};

// BadJson: a piece whose data is not JSON (an engine's JSON answer: a body that is not JSON).
enum class StreamFaultMode { None, Cut, Silent, Error, BadJson };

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
  std::optional<ForcedFailure> engine;
  StreamFault stream;
  std::chrono::milliseconds delta_delay{0};
  // Streams stop after this many pieces until POST /control/release (-1: never).
  int hold_after_deltas = -1;
  std::int64_t token_lifetime_s = 3600;

  std::optional<ForcedFailure>& forced(Endpoint e) {
    switch (e) {
      case Endpoint::Transcribe: return transcribe;
      case Endpoint::Refresh: return refresh;
      case Endpoint::Poll: return poll;
      case Endpoint::Engine: break;
    }
    return engine;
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
  // The bearer key the OpenAI-compatible route expects; empty: it takes requests without one.
  std::string engine_key;
  Faults faults;
};

}  // namespace mirvo::platform_server
