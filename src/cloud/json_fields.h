#pragma once
// Reads the few known fields of a JSON object in one pass and reports bad input the way a
// typed decoder does: "missing field `token_type` at line 1 column 52",
// "invalid type: integer `5`, expected a string at line 1 column 10". Other fields are skipped.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace mirvo::cloud {

enum class JsonType { String, Integer, Object };

struct JsonField {
  std::string_view path;  // "text", "user", "user.id" (the object "user" must be listed too)
  JsonType type;
  bool required;  // a required field may not be absent or null
};

class JsonFieldValues {
 public:
  std::optional<std::string> string(std::string_view path) const;
  std::optional<std::int64_t> integer(std::string_view path) const;
  bool has_object(std::string_view path) const;

 private:
  friend class JsonFieldCollector;
  std::map<std::string, std::string, std::less<>> strings_;
  std::map<std::string, std::int64_t, std::less<>> integers_;
  std::set<std::string, std::less<>> objects_;
};

// The document must be one JSON object. Absent and null optional fields are both "no value".
Result<JsonFieldValues> read_json_fields(std::string_view text, std::span<const JsonField> fields);

}  // namespace mirvo::cloud
