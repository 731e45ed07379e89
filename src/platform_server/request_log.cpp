/*
 * Turns a request into the JSON entry kept in the request log. The request line and headers are
 * described when the exchange is created; a form handler then reads the body through
 * read_form_parts, which adds the parts to that same entry and hands them back for checking.
 */
#include "request_log.h"

#include "wav_info.h"

namespace mirvo::platform_server {

using nlohmann::json;

json describe_request(const httplib::Request& request) {
  json params = json::object();
  // A parameter that is repeated in the query keeps only its last value.
  for (const auto& [key, value] : request.params) params[key] = value;
  json headers = json::object();
  for (const char* name : {"Authorization", "apikey", "Content-Type", "User-Agent", "Accept",
                           "Cache-Control", "Content-Length"}) {
    if (request.has_header(name)) headers[name] = request.get_header_value(name);
  }
  return {
      {"method", request.method}, {"path", request.path}, {"params", params}, {"headers", headers}};
}

json describe_part(const httplib::MultipartFormData& part) {
  json entry = {{"name", part.name}};
  // A part with either a file name or a content type counts as a file, so its size and WAV facts
  // are logged and its bytes are not.
  if (part.filename.empty() && part.content_type.empty()) {
    entry["value"] = part.content;
    return entry;
  }
  const WavInfo wav = inspect_wav(part.content);
  entry["filename"] = part.filename;
  entry["content_type"] = part.content_type;
  entry["size"] = part.content.size();
  entry["wav"] = {{"parsed", wav.parsed},
                  {"is_16k_mono_16bit", wav.is_16k_mono_16bit()},
                  {"sample_rate", wav.sample_rate},
                  {"channels", wav.channels},
                  {"bits_per_sample", wav.bits_per_sample},
                  {"duration_ms", wav.duration_ms()}};
  return entry;
}

std::vector<httplib::MultipartFormData> read_form_parts(LoggedExchange& exchange,
                                                        const httplib::Request& request,
                                                        const httplib::ContentReader& reader) {
  std::vector<httplib::MultipartFormData> parts;
  if (request.is_multipart_form_data()) {
    reader(
        [&parts](const httplib::MultipartFormData& header) {
          // The library announces each part before its data, which may come in several chunks; the
          // callback below therefore appends to the newest part.
          parts.push_back(header);
          return true;
        },
        [&parts](const char* data, std::size_t size) {
          parts.back().content.append(data, size);
          return true;
        });
  } else {
    // Returning true keeps the reader going to the end of the body.
    reader([](const char*, std::size_t) { return true; });
  }
  json described = json::array();
  for (const auto& part : parts) described.push_back(describe_part(part));
  // A body that is not a form logs an empty list.
  exchange.entry()["parts"] = described;
  return parts;
}

}  // namespace mirvo::platform_server
