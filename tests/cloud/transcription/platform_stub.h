/*
 * Runs one loopback server that plays both the upload endpoint and the token endpoint, and records
 * what reaches each. An upload is parsed into an Upload, stored under the mutex, then answered by
 * the scripted Answer or, with none set, by kSpokenStream. Handlers run on the server's threads
 * while tests script and inspect from their own, so all recorded and scripted state goes through
 * one mutex, and the accessors return copies. The constructor registers the handlers before it
 * starts the server.
 */
#pragma once
// A stand-in for the transcription endpoint and the token endpoint on one loopback server.
// Tests script the answers and inspect what arrived.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "test_support.h"

namespace mirvo::cloud::testing {

struct Upload {
  std::vector<FormItem> form;
  std::string authorization;
  std::string accept;
  bool has_user_agent = false;
  int remote_port = 0;

  // A missing form field reads as "<absent>", which keeps it distinct from a field sent with empty
  // content.
  std::string field(const std::string& name) const {
    const FormItem* item = find_item(form, name);
    return item ? item->content : std::string("<absent>");
  }
};

inline const std::string kSpokenStream =
    "event: transcription\ndata: {\"text\":\"olá mundo\"}\n\n"
    "event: delta\ndata: {\"text\":\"olá mundo\"}\n\n"
    "event: done\ndata: {}\n\n";

class PlatformStub {
 public:
  // Answers upload number `index` (from 0). The default streams kSpokenStream.
  using Answer = std::function<void(const Upload&, std::size_t index, httplib::Response&)>;

  PlatformStub() {
    server.http().Post("/transcribe", [this](const httplib::Request& req, httplib::Response& res,
                                             const httplib::ContentReader& reader) {
      Upload upload;
      upload.form = read_form(reader);
      upload.authorization = req.get_header_value("Authorization");
      upload.accept = req.get_header_value("Accept");
      upload.has_user_agent = req.has_header("User-Agent");
      upload.remote_port = req.remote_port;
      std::size_t index = 0;
      Answer answer;
      {
        // The index is taken before the push, so the first upload gets 0. The answer is copied out
        // and run after the lock is released, so a slow answer does not hold up other requests,
        // and it may call uploads() without deadlocking on this mutex.
        std::lock_guard lock(mutex_);
        index = uploads_.size();
        uploads_.push_back(upload);
        answer = answer_;
      }
      if (answer) {
        answer(upload, index, res);
      } else {
        res.set_content(kSpokenStream, "text/event-stream");
      }
    });
    server.http().Post(
        "/auth/v1/token", [this](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mutex_);
          refresh_ports_.push_back(req.remote_port);
          res.status = refresh_status_;
          // Counted after the push, so the first refresh hands out access-2 and refresh-2, the
          // second access-3 and refresh-3. Refused refreshes count as well, and the same body is
          // sent whatever the status.
          const std::string n = std::to_string(refresh_ports_.size() + 1);
          res.set_content(R"({"access_token":"access-)" + n + R"(","refresh_token":"refresh-)" + n +
                              R"(","token_type":"bearer","expires_in":3600})",
                          "application/json");
        });
    server.start();
  }

  // Members are destroyed in reverse order, so the mutex and the records would go before the
  // server. Stopping here keeps handlers from touching them afterwards.
  ~PlatformStub() { server.stop(); }

  void answer_with(Answer answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  void refresh_status(int status) {
    std::lock_guard lock(mutex_);
    refresh_status_ = status;
  }
  std::vector<Upload> uploads() {
    std::lock_guard lock(mutex_);
    return uploads_;
  }
  std::vector<int> refresh_ports() {
    std::lock_guard lock(mutex_);
    return refresh_ports_;
  }

  LoopbackServer server;

 private:
  std::mutex mutex_;
  Answer answer_;
  int refresh_status_ = 200;
  std::vector<Upload> uploads_;
  std::vector<int> refresh_ports_;
};

}  // namespace mirvo::cloud::testing
