/*
 * Decides which of three upload forms a list of multipart parts is, and rejects it with a message
 * naming the first mismatch. The presence and value of the operation field select the form; then
 * the field names are compared as a whole, and only after that are single parts looked at by
 * index. The small expect helpers each return a Status, which check_all reduces to the first
 * failure.
 */
#include "upload_form.h"

#include <algorithm>

#include "wav_info.h"

namespace mirvo::platform_server {

namespace {

using Parts = std::vector<httplib::MultipartFormData>;

// A part counts as a file as soon as it carries a file name or a content type, so a text field
// sent with its own content type is refused by expect_text.
bool is_file(const httplib::MultipartFormData& part) {
  return !part.filename.empty() || !part.content_type.empty();
}

bool is_decimal(const std::string& text) {
  return !text.empty() && text.size() <= 20 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string names_of(const Parts& parts) {
  std::string names;
  for (const auto& p : parts) names += (names.empty() ? "" : ",") + p.name;
  return names;
}

// The names must agree in number, spelling and order, so a repeated or additional field fails as
// well. Success here is what makes the fixed indices in validate_upload valid.
Status expect_names(const Parts& parts, const std::vector<std::string>& names) {
  bool same = parts.size() == names.size();
  // Starts from the size comparison, so with differing lengths the loop never runs and parts is
  // not indexed past its end.
  for (std::size_t i = 0; same && i < names.size(); ++i) same = parts[i].name == names[i];
  if (same) return {};
  std::string wanted;
  for (const auto& n : names) wanted += (wanted.empty() ? "" : ",") + n;
  return fail("fields must be " + wanted + " in this order, got " + names_of(parts));
}

// A null value means that any content will do and only the kind of part is checked.
Status expect_text(const httplib::MultipartFormData& part, const char* value) {
  if (is_file(part)) return fail("field " + part.name + " must be a text field");
  if (value && part.content != value) {
    return fail("field " + part.name + " must be \"" + value + "\", got \"" + part.content + "\"");
  }
  return {};
}

Status expect_number(const httplib::MultipartFormData& part) {
  if (auto text = expect_text(part, nullptr); !text) return text;
  if (!is_decimal(part.content)) {
    return fail("field " + part.name + " must be a decimal number, got \"" + part.content + "\"");
  }
  return {};
}

// Name and type are compared exactly, so audio/wav with a parameter after it fails. The bytes are
// parsed last, once both labels are right.
Status expect_audio(const httplib::MultipartFormData& part) {
  if (part.filename != "mirvo.wav") {
    return fail("audio part must have the file name mirvo.wav, got \"" + part.filename + "\"");
  }
  if (part.content_type != "audio/wav") {
    return fail("audio part must have the type audio/wav, got \"" + part.content_type + "\"");
  }
  if (!inspect_wav(part.content).is_16k_mono_16bit()) {
    return fail("audio part must be a 16 kHz mono 16-bit WAV file");
  }
  return {};
}

// The list is built before the call, so all the checks have already run; the order of the list
// only decides which failure is reported.
Status check_all(std::initializer_list<Status> checks) {
  for (const auto& check : checks) {
    if (!check) return check;
  }
  return {};
}

}  // namespace

const char* upload_kind_name(UploadKind kind) {
  switch (kind) {
    case UploadKind::Single: return "single";
    case UploadKind::Chunk: return "transcribe_chunk";
    case UploadKind::Edit: return "edit_transcription";
  }
  return "single";
}

// An empty list has no operation field and fails the name check of the single form. Past that
// branch at least one part exists, which the calls to front() rely on.
Result<UploadForm> validate_upload(const Parts& parts) {
  const bool has_operation =
      std::any_of(parts.begin(), parts.end(), [](const auto& p) { return p.name == "operation"; });
  if (!has_operation) {
    if (auto names = expect_names(parts, {"chunked", "chunk_count", "audio_duration_ms", "audio"});
        !names) {
      return fail(names.error());
    }
    auto checked = check_all({expect_text(parts[0], "false"), expect_text(parts[1], "1"),
                              expect_number(parts[2]), expect_audio(parts[3])});
    if (!checked) return fail(checked.error());
    return UploadForm{UploadKind::Single, {}};
  }

  // Stays empty when operation is present but not first. Neither form below then matches, and the
  // end of the function reports the wrong position.
  const std::string operation = parts.front().name == "operation" ? parts.front().content : "";
  if (operation == "transcribe_chunk") {
    if (auto names = expect_names(parts, {"operation", "audio"}); !names)
      return fail(names.error());
    // The value of operation was matched above; the null only makes sure it came as a text field.
    auto checked = check_all({expect_text(parts[0], nullptr), expect_audio(parts[1])});
    if (!checked) return fail(checked.error());
    return UploadForm{UploadKind::Chunk, {}};
  }
  if (operation == "edit_transcription") {
    if (auto names = expect_names(parts, {"operation", "transcription", "chunked", "chunk_count",
                                          "audio_duration_ms", "transcription_latency_ms"});
        !names) {
      return fail(names.error());
    }
    auto checked = check_all({expect_text(parts[0], nullptr), expect_text(parts[1], nullptr),
                              expect_text(parts[2], "true"), expect_number(parts[3]),
                              expect_number(parts[4]), expect_number(parts[5])});
    if (!checked) return fail(checked.error());
    return UploadForm{UploadKind::Edit, parts[1].content};
  }
  if (parts.front().name != "operation") {
    return fail("field operation must come first, got " + names_of(parts));
  }
  return fail("unknown operation \"" + operation + "\"");
}

}  // namespace mirvo::platform_server
