#pragma once
// The polling loop of a browser login: asks the platform until the login completed,
// then reports exactly one LoginSucceeded or LoginFailed.
#include <chrono>
#include <functional>
#include <string>

#include "core/cancel.h"
#include "core/channel.h"
#include "core/executor.h"

namespace mirvo::login {

struct PollTiming {
  std::chrono::milliseconds interval{2'000};          // pause between two polls
  std::chrono::milliseconds deadline{300'000};        // from the start, monotonic
  std::chrono::milliseconds request_timeout{10'000};  // each whole request
  const Clock* clock = &system_clock();
  // How the loop waits between polls; tests with a virtual clock advance it here.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Once cancelled, the poll in flight and the pause end at once and nothing is sent.
  std::shared_ptr<CancelToken> cancel{};
};

// Runs on the polling thread until the final outcome, which it sends on `sender`.
void poll_for_login(const CommandSender& sender, const std::string& poll_url,
                    const std::string& state, const PollTiming& timing);

}  // namespace mirvo::login
