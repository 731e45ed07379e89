/*
 * Takes a recording through preparation and upload to a transcript sent out as commands, on the
 * platform account or on the user's own engine. Preparation gives one file or a list of chunks,
 * and a guard removes the files it made when the run returns. The account run streams back the
 * answer for a single file, or transcribes chunks in turn, merges them and streams back the edited
 * text; an expired login is renewed and tried once more. The engine run merges and sends the text
 * itself. Errors go up as return values, and the caller reports them.
 */
#include "transcription.h"

#include <chrono>
#include <fstream>
#include <system_error>
#include <vector>

#include "audio_processing/audio_processing.h"
#include "cloud/engine_client.h"
#include "cloud/http/http_status.h"
#include "cloud/text.h"

namespace mirvo::cloud {

namespace {

using audio::PreparedAudio;

// The files preparation made belong to this run and go when it ends, whatever the outcome.
// A prepared file that is the recording itself is left to the worker, which deletes it once.
class PreparedFiles {
 public:
  explicit PreparedFiles(const PreparedAudio& prepared) {
    if (const auto* single = prepared.single()) {
      if (!single->is_input_file) paths_.push_back(single->path);
    } else if (const auto* chunked = prepared.chunked()) {
      for (const auto& chunk : chunked->chunks) paths_.push_back(chunk.path);
    }
  }
  PreparedFiles(const PreparedFiles&) = delete;
  PreparedFiles& operator=(const PreparedFiles&) = delete;
  ~PreparedFiles() {
    for (const auto& path : paths_) {
      // The error_code overload reports a failed removal instead of throwing, which a destructor
      // must not do, and the loop goes on to the next path.
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  }

 private:
  std::vector<std::filesystem::path> paths_;
};

}  // namespace

TranscriptionResult<std::string> read_upload_file(const std::filesystem::path& path) {
  auto unreadable = [&] { return failed(TranscriptionError::message("reading " + path.string())); };
  // Opened at the end so that tellg() gives the size; a failed tellg() gives -1, which the check
  // below turns into an error.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return unreadable();
  const std::streamoff size = in.tellg();
  if (size < 0) return unreadable();
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.seekg(0);
  // Fewer bytes than the measured size set the fail state, so a file that shrank meanwhile is an
  // error and not a short upload. An empty file gives an empty string.
  if (!in.read(bytes.data(), size)) return unreadable();
  return bytes;
}

namespace {

FormFile audio_part(std::string bytes) {
  return FormFile{"audio", "mirvo.wav", "audio/wav", std::move(bytes)};
}

// Sends one upload and sorts out the statuses every upload shares.
TranscriptionResult<HttpResponse> upload(HttpClient& client, const AuthConfig& session,
                                         std::vector<FormPart> parts, const char* failure_prefix) {
  HttpRequest request;
  request.url = session.transcribe_audio_url;
  request.headers.emplace_back("Authorization", "Bearer " + session.access_token);
  request.body = MultipartBody{std::move(parts)};
  auto response = client.post(std::move(request));
  if (!response) return failed(TranscriptionError::message(response.error()));
  const long status = response->status();
  // 402 and 401 get kinds of their own instead of a message because callers act on them:
  // run_transcription() looks for LoginExpired to decide on a second attempt.
  if (status == 402) return failed(TranscriptionError::plan_required());
  if (status == 401) return failed(TranscriptionError::login_expired());
  if (status < 200 || status > 299) {
    return failed(TranscriptionError::message(failure_prefix + http::status_text(status)));
  }
  return std::move(*response);
}

// Expects the single form of `prepared`: attempt() comes here only when chunked() is null, and
// single() is used unchecked.
TranscriptionResult<void> attempt_single(const CommandSender& sender, HttpClient& client,
                                         const AuthConfig& session, const PreparedAudio& prepared) {
  auto bytes = read_upload_file(prepared.single()->path);
  if (!bytes) return failed(std::move(bytes).error());
  std::vector<FormPart> parts;
  parts.push_back(FormText{"chunked", "false"});
  parts.push_back(FormText{"chunk_count", "1"});
  parts.push_back(FormText{"audio_duration_ms", std::to_string(prepared.input_duration_ms)});
  parts.push_back(audio_part(std::move(*bytes)));
  auto response = upload(client, session, std::move(parts), "transcription failed with status ");
  if (!response) return failed(std::move(response).error());
  return read_sse_response(sender, std::move(*response));
}

// The answer is read whole, not streamed, because the text has to be merged with its neighbours
// first. A payload without text gives an empty string, which the caller leaves out.
TranscriptionResult<std::string> transcribe_chunk(HttpClient& client, const AuthConfig& session,
                                                  const audio::AudioChunk& chunk) {
  auto bytes = read_upload_file(chunk.path);
  if (!bytes) return failed(std::move(bytes).error());
  std::vector<FormPart> parts;
  parts.push_back(FormText{"operation", "transcribe_chunk"});
  parts.push_back(audio_part(std::move(*bytes)));
  auto response =
      upload(client, session, std::move(parts), "chunk transcription failed with status ");
  if (!response) return failed(std::move(response).error());
  auto body = response->read_to_string();
  if (!body) return failed(TranscriptionError::message(body.error()));
  auto payload = parse_json<ChunkTranscriptionPayload>(*body);
  if (!payload) {
    return failed(TranscriptionError::message("error decoding response body: " + payload.error()));
  }
  return payload->text.value_or(std::string());
}

TranscriptionResult<void> attempt_chunked(const CommandSender& sender, HttpClient& client,
                                          const AuthConfig& session,
                                          const PreparedAudio& prepared) {
  const auto& chunks = prepared.chunked()->chunks;
  // Chunk uploads bring no event stream, so the signal is sent from here; for a single file it
  // comes from the server's "transcription" event.
  sender.try_send(cmd::Transcribing{});
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> texts;
  for (const auto& chunk : chunks) {
    auto text = transcribe_chunk(client, session, chunk);
    if (!text) return failed(std::move(text).error());
    // Blank texts are kept out of the merge, but the chunk_count sent below still counts what was
    // uploaded: three chunks with one silent give two texts and a count of 3.
    if (!is_blank(*text)) texts.push_back(std::move(*text));
  }
  // Covers reading, uploading and decoding the chunks, but neither the merge nor the editing
  // request.
  const auto latency_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - started)
                              .count();

  std::string merged = audio::merge_transcription_chunks(texts);
  // Checked before the editing request, so a recording without words costs no further upload, and
  // before `merged` is moved into the form.
  if (is_blank(merged)) return failed(TranscriptionError::no_speech());

  std::vector<FormPart> parts;
  parts.push_back(FormText{"operation", "edit_transcription"});
  parts.push_back(FormText{"transcription", std::move(merged)});
  parts.push_back(FormText{"chunked", "true"});
  parts.push_back(FormText{"chunk_count", std::to_string(chunks.size())});
  parts.push_back(FormText{"audio_duration_ms", std::to_string(prepared.input_duration_ms)});
  parts.push_back(FormText{"transcription_latency_ms", std::to_string(latency_ms)});
  auto response = upload(client, session, std::move(parts), "editing failed with status ");
  if (!response) return failed(std::move(response).error());
  return read_sse_response(sender, std::move(*response));
}

TranscriptionResult<void> attempt(const CommandSender& sender, HttpClient& client,
                                  const AuthConfig& session, const PreparedAudio& prepared) {
  if (prepared.chunked()) return attempt_chunked(sender, client, session, prepared);
  return attempt_single(sender, client, session, prepared);
}

// NoSpeech must keep its own kind: the worker reports it as NoSpeechDetected and does not treat it
// as a failed run. Kinds without a counterpart become a message.
TranscriptionError from_audio_error(const audio::AudioProcessingError& error) {
  using Kind = audio::AudioProcessingError::Kind;
  if (error.kind == Kind::NoSpeech) return TranscriptionError::no_speech();
  if (error.kind == Kind::TooLong) return TranscriptionError::audio_too_long();
  return TranscriptionError::message("audio processing failed: " + error.display_text());
}

}  // namespace

TranscriptionResult<void> run_transcription(const CommandSender& sender, AuthConfig session,
                                            const std::filesystem::path& recording,
                                            const TranscriptionOptions& options) {
  auto prepared = audio::prepare_wav_for_transcription(recording);
  if (!prepared) return failed(from_audio_error(prepared.error()));
  // Placed right after the check so that each return below removes the files, and outside the
  // retry loop because a second attempt reads them again.
  PreparedFiles cleanup(*prepared);

  auto client = HttpClient::create(options.limits, options.cancel);
  if (!client) return failed(TranscriptionError::message(client.error()));

  // Renews a session that is about to run out: with unix_now() at 1000, an expires_at of 1060 is
  // renewed and 1061 is used as it is.
  if (!(session.expires_at > unix_now() + 60)) {
    auto refreshed = refresh_auth(*client, session);
    if (!refreshed) return failed(std::move(refreshed).error());
    session = std::move(*refreshed);
  }
  // Sent whether or not the session was renewed, and before the upload, so that a renewed one
  // reaches the application even if the upload then fails.
  sender.try_send(cmd::SessionRefreshed{session});

  bool retried = false;
  while (true) {
    auto outcome = attempt(sender, *client, session, *prepared);
    // The outcome is tested first because error() has a meaning only on failure. Within an attempt
    // LoginExpired comes only from upload(), before that answer is streamed, so no transcript text
    // has gone out when everything starts over. A second 401 finds `retried` set and is returned.
    if (outcome || retried || outcome.error().kind() != TranscriptionError::Kind::LoginExpired) {
      return outcome;
    }
    // The server may have revoked a token we thought fresh: renew once and start over.
    auto refreshed = refresh_auth(*client, session);
    if (!refreshed) return failed(std::move(refreshed).error());
    session = std::move(*refreshed);
    sender.try_send(cmd::SessionRefreshed{session});
    retried = true;
  }
}

}  // namespace mirvo::cloud

namespace mirvo::cloud {

TranscriptionResult<void> run_engine_transcription(const CommandSender& sender,
                                                   const EngineConfig& engine,
                                                   const std::filesystem::path& recording,
                                                   const TranscriptionOptions& options) {
  auto prepared = audio::prepare_wav_for_transcription(recording);
  if (!prepared) return failed(from_audio_error(prepared.error()));
  PreparedFiles cleanup(*prepared);

  auto client = HttpClient::create(options.limits, options.cancel);
  if (!client) return failed(TranscriptionError::message(client.error()));
  sender.try_send(cmd::Transcribing{});

  if (const auto* single = prepared->single()) {
    // Tells whether the engine delivered pieces. If "Hel" and "lo" were sent as they came, the
    // returned text must not be sent again; if no piece came, the returned text is sent once,
    // unless it is blank, which means no speech.
    bool typed_any = false;
    auto text = engine_transcribe_file(*client, engine, single->path, engine.stream,
                                       [&](std::string_view piece) {
                                         typed_any = true;
                                         sender.try_send(cmd::TranscriptReady{std::string(piece)});
                                       });
    if (!text) return failed(std::move(text).error());
    if (!typed_any) {
      if (is_blank(*text)) return failed(TranscriptionError::no_speech());
      sender.try_send(cmd::TranscriptReady{std::move(*text)});
    }
    sender.try_send(cmd::TranscriptionFinished{});
    return {};
  }

  // Chunks overlap: their texts are joined at the seams before anything is typed, so each
  // is asked for whole.
  std::vector<std::string> texts;
  // single() was null above, so the chunked form is taken as given here. The first chunk that
  // fails ends the run, and the texts gathered so far are dropped.
  for (const auto& chunk : prepared->chunked()->chunks) {
    auto text = engine_transcribe_file(*client, engine, chunk.path, /*stream=*/false, nullptr);
    if (!text) return failed(std::move(text).error());
    if (!is_blank(*text)) texts.push_back(std::move(*text));
  }
  std::string merged = audio::merge_transcription_chunks(texts);
  if (is_blank(merged)) return failed(TranscriptionError::no_speech());
  sender.try_send(cmd::TranscriptReady{std::move(merged)});
  sender.try_send(cmd::TranscriptionFinished{});
  return {};
}

}  // namespace mirvo::cloud
