// The configuration parser on arbitrary bytes: never crashes, and whatever it accepts
// survives a write and a second read unchanged.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto parsed = mirvo::parse_config(bytes);
  if (!parsed) return 0;
  const std::string written = mirvo::serialize_config(*parsed);
  auto again = mirvo::parse_config(written);
  if (!again || !(*again == *parsed)) std::abort();
  return 0;
}
