/*
 * Picks a given list of dotted fields out of a JSON object in one pass, without building a
 * document tree. read_json_fields feeds the text to nlohmann's event parser through a counting
 * iterator, and JsonFieldCollector keeps a stack of frames to know the path of each value. Listed
 * values are checked for type and stored under their full path, while unlisted ones are passed
 * over. The first error stops the parse and is reported with a line and column.
 */
#include "json_fields.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirvo::cloud {

// Empty when the field was absent, and also when an optional field was null.
std::optional<std::string> JsonFieldValues::string(std::string_view path) const {
  auto it = strings_.find(path);
  if (it == strings_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::int64_t> JsonFieldValues::integer(std::string_view path) const {
  auto it = integers_.find(path);
  if (it == integers_.end()) return std::nullopt;
  return it->second;
}

// True for a listed object that was present, even one with no listed fields inside.
bool JsonFieldValues::has_object(std::string_view path) const {
  return objects_.find(path) != objects_.end();
}

namespace {

// The parser pulls bytes through this iterator, so the collector always knows how far the
// input has been read and can name a line and column in its own errors.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  // Points to one variable shared by all copies, so progress is seen whichever copy the parser
  // advances.
  const char** furthest = nullptr;

  reference operator*() const { return *at; }
  CountingIterator& operator++() {
    ++at;
    *furthest = at;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at == other.at; }
};

std::string describe_expected(JsonType type) {
  switch (type) {
    case JsonType::String: return "a string";
    case JsonType::Integer: return "i64";
    case JsonType::Object: return "an object";
  }
  return "a value";
}

}  // namespace

class JsonFieldCollector : public nlohmann::json_sax<nlohmann::json> {
 public:
  // `furthest` must outlive the collector, and `text` must be the same buffer the iterators walk,
  // since positions are computed from both.
  JsonFieldCollector(std::string_view text, std::span<const JsonField> fields,
                     const char** furthest)
      : text_(text), fields_(fields), furthest_(furthest) {}

  JsonFieldValues values;
  // Set whenever a handler returns false, which tells the parser to stop.
  std::string error;

  bool null() override {
    if (frames_.empty()) return fail("invalid type: null, expected an object");
    // Null in an optional field passes and stores nothing.
    if (auto* f = current_field(); f && f->required) return type_error("null", *f);
    return true;
  }
  bool boolean(bool v) override { return scalar(v ? "boolean `true`" : "boolean `false`"); }
  // The parser sends negative numbers here and the others to number_unsigned, so both store
  // integers. A repeated key overwrites the earlier value.
  bool number_integer(number_integer_t v) override {
    if (auto* f = current_field(); f && f->type == JsonType::Integer) {
      values.integers_[path_of_current()] = v;
      return true;
    }
    return scalar("integer `" + std::to_string(v) + "`");
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (auto* f = current_field(); f && f->type == JsonType::Integer) {
      // Anything above 9223372036854775807 does not fit the signed result and is refused instead
      // of wrapping.
      if (v > static_cast<std::uint64_t>(INT64_MAX)) {
        return fail("invalid value: integer `" + std::to_string(v) + "`, expected i64");
      }
      values.integers_[path_of_current()] = static_cast<std::int64_t>(v);
      return true;
    }
    return scalar("integer `" + std::to_string(v) + "`");
  }
  // A listed integer written as 5.0 ends up here and is a type error.
  bool number_float(number_float_t, const string_t& literal) override {
    return scalar("floating point `" + literal + "`");
  }
  bool string(string_t& v) override {
    if (auto* f = current_field(); f && f->type == JsonType::String) {
      values.strings_[path_of_current()] = v;
      return true;
    }
    return scalar("string \"" + v + "\"");
  }
  bool binary(binary_t&) override { return scalar("bytes"); }

  // The root is tracked with an empty prefix. A listed "user" gets the prefix "user.", so its key
  // "id" is looked up as "user.id". An unlisted object gets an untracked frame, and nothing inside
  // it can match.
  bool start_object(std::size_t) override {
    if (frames_.empty()) {
      frames_.push_back({true, "", {}, {}});
      return true;
    }
    const JsonField* f = current_field();
    if (f && f->type != JsonType::Object) return type_error("map", *f);
    std::string prefix;
    const bool tracked = f != nullptr;
    if (tracked) {
      prefix = path_of_current();
      values.objects_.insert(prefix);
      prefix += '.';
    }
    frames_.push_back({tracked, std::move(prefix), {}, {}});
    return true;
  }
  bool key(string_t& k) override {
    frames_.back().key = k;
    return true;
  }
  // Required fields are checked when their own object closes, so a required "user.id" is demanded
  // only if "user" is present.
  bool end_object() override {
    Frame& frame = frames_.back();
    if (frame.tracked) {
      for (const JsonField& f : fields_) {
        if (!f.required || !is_direct_child(f.path, frame.prefix)) continue;
        if (!frame.seen.count(std::string(f.path))) {
          // The prefix is cut off for the message: "user.id" is reported as `id`.
          return fail("missing field `" + std::string(f.path.substr(frame.prefix.size())) + "`");
        }
      }
    }
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (frames_.empty()) return fail("invalid type: sequence, expected an object");
    // No field type stands for an array, so a listed field holding one is an error. Other arrays
    // get an untracked frame, which hides their contents.
    if (auto* f = current_field()) return type_error("sequence", *f);
    frames_.push_back({false, "", {}, {}});
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  // Called for malformed JSON; the library's text already names a position, so fail() is not used
  // here.
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: ..." keeps its
    // position; only the library's bracketed tag is dropped.
    std::string what = ex.what();
    if (auto close = what.find("] ");
        what.rfind("[json.exception", 0) == 0 && close != std::string::npos) {
      what.erase(0, close + 2);
    }
    error = what;
    return false;
  }

 private:
  struct Frame {
    bool tracked;        // an object whose fields we look at (the root or a listed object)
    std::string prefix;  // "" for the root, "user." for a listed "user"
    std::string key;     // the key of the value being read
    // Full paths of the listed fields met in this object, whatever their value.
    std::set<std::string> seen;
  };

  // With prefix "user.", "user.id" is a direct child but "user.id.x" is not; with the root's empty
  // prefix, "user" is and "user.id" is not.
  static bool is_direct_child(std::string_view path, std::string_view prefix) {
    return path.size() > prefix.size() && path.substr(0, prefix.size()) == prefix &&
           path.substr(prefix.size()).find('.') == std::string_view::npos;
  }

  std::string path_of_current() const { return frames_.back().prefix + frames_.back().key; }

  // The listed field the next value belongs to, if any.
  const JsonField* current_field() {
    if (frames_.empty() || !frames_.back().tracked) return nullptr;
    const std::string path = path_of_current();
    for (const JsonField& f : fields_) {
      if (f.path == path) {
        // Looking a field up also marks it as present, which end_object() relies on. Handlers may
        // look it up twice, as a set ignores the repeat.
        frames_.back().seen.insert(path);
        return &f;
      }
    }
    return nullptr;
  }

  // Takes the values their handler did not store: an error at the root or for a listed field,
  // ignored elsewhere.
  bool scalar(const std::string& found) {
    if (frames_.empty()) return fail("invalid type: " + found + ", expected an object");
    if (auto* f = current_field()) return type_error(found, *f);
    return true;
  }

  bool type_error(const std::string& found, const JsonField& f) {
    return fail("invalid type: " + found + ", expected " + describe_expected(f.type));
  }

  bool fail(const std::string& message) {
    const std::size_t consumed = static_cast<std::size_t>(*furthest_ - text_.data());
    const std::string_view read = text_.substr(0, std::min(consumed, text_.size()));
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
    const std::size_t line_start =
        read.rfind('\n') == std::string_view::npos ? 0 : read.rfind('\n') + 1;
    error = message + " at line " + std::to_string(line) + " column " +
            std::to_string(read.size() - line_start);
    return false;
  }

  std::string_view text_;
  std::span<const JsonField> fields_;
  const char** furthest_;
  std::vector<Frame> frames_;
};

Result<JsonFieldValues> read_json_fields(std::string_view text, std::span<const JsonField> fields) {
  const char* furthest = text.data();
  CountingIterator first{text.data(), &furthest};
  CountingIterator last{text.data() + text.size(), &furthest};
  JsonFieldCollector collector(text, fields, &furthest);
  // The parse is strict by default, so text after the closing brace is an error too.
  const bool ok = nlohmann::json::sax_parse(first, last, &collector);
  if (!ok || !collector.error.empty()) {
    return fail(collector.error.empty() ? std::string("invalid JSON") : collector.error);
  }
  return std::move(collector.values);
}

}  // namespace mirvo::cloud
