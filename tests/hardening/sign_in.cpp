/*
 * Gets a real session by running the login poller against a started platform and taking the result
 * from a local channel. A platform that did not start, or a login that did not succeed, is
 * recorded as a non-fatal failure, so the caller goes on with an empty session.
 */
#include "sign_in.h"

#include <gtest/gtest.h>

#include <chrono>

#include "cloud/login/login_poller.h"
#include "cloud/login/login_state.h"
#include "core/channel.h"

namespace mirvo::hardening {

AuthConfig sign_in(const PlatformProcess& platform) {
  if (!platform.ok()) {
    ADD_FAILURE() << "mirvo-platform did not start: " << platform.failure();
    return {};
  }
  const std::string state = login::make_login_state().value_or(std::string("no-random-state"));
  Channel channel = make_channel();
  login::PollTiming timing;
  timing.interval = std::chrono::milliseconds(100);
  timing.deadline = std::chrono::milliseconds(10000);
  login::poll_for_login(channel.sender, login::build_login_urls(platform.base_url(), state).poll,
                        state, timing);
  // This does not wait: the poll above must have sent its result before it returned.
  auto command = channel.receiver.try_recv();
  if (!command || !std::holds_alternative<cmd::LoginSucceeded>(*command)) {
    ADD_FAILURE() << "signing in on mirvo-platform failed";
    return {};
  }
  return std::get<cmd::LoginSucceeded>(*command).auth;
}

}  // namespace mirvo::hardening
