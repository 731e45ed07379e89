// The JSON payloads of the transcription endpoint and of the token refresh on arbitrary bytes:
// never crash, errors always carry a description, and an accepted refresh answer survives
// being written out and read again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cloud/payloads.h"

namespace {

using namespace mirvo::cloud;

template <typename T>
void parse_and_check(std::string_view bytes) {
  auto parsed = parse_json<T>(bytes);
  if (!parsed && parsed.error().empty()) std::abort();
}

void check_refresh(std::string_view bytes) {
  auto parsed = parse_json<RefreshResponse>(bytes);
  if (!parsed) {
    if (parsed.error().empty()) std::abort();
    return;
  }
  const RefreshResponse& r = *parsed;
  nlohmann::json written = {
      {"access_token", r.access_token},
      {"refresh_token", r.refresh_token},
      {"token_type", r.token_type},
  };
  if (r.expires_in) written["expires_in"] = *r.expires_in;
  if (r.expires_at) written["expires_at"] = *r.expires_at;
  if (r.user) {
    nlohmann::json user = nlohmann::json::object();
    if (r.user->id) user["id"] = *r.user->id;
    if (r.user->email) user["email"] = *r.user->email;
    written["user"] = user;
  }
  auto again = parse_json<RefreshResponse>(written.dump());
  if (!again || !(*again == r)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_refresh(bytes);
  parse_and_check<TextPayload>(bytes);
  parse_and_check<ErrorPayload>(bytes);
  parse_and_check<ChunkTranscriptionPayload>(bytes);
  // The request body is built from the stored refresh token, whatever bytes it holds.
  const std::string request = to_json(RefreshRequest{std::string(bytes)});
  if (nlohmann::json::parse(request, nullptr, false).is_discarded()) std::abort();
  return 0;
}
