/*
 * Starts a browser login by building the page and poll URLs from one state and handing the poll
 * URL to a worker thread that runs poll_for_login. The caller gets back the page URL together with
 * the thread's handle.
 */
#include "login_flow.h"

#include "core/worker_thread.h"
#include "login_state.h"

namespace mirvo::login {

Result<StartedLogin> start_login_flow(CommandSender sender, const std::string& platform_url,
                                      PollTiming timing) {
  auto state = make_login_state();
  if (!state) return fail(state.error());
  return start_login_flow_with_state(std::move(sender), platform_url, *state, std::move(timing));
}

Result<StartedLogin> start_login_flow_with_state(CommandSender sender,
                                                 const std::string& platform_url,
                                                 const std::string& state, PollTiming timing) {
  LoginUrls urls = build_login_urls(platform_url, state);
  // The worker handle and the polling loop must share one token, otherwise cancelling through the
  // handle would not reach the loop.
  if (!timing.cancel) timing.cancel = std::make_shared<CancelToken>();
  // Copied out first because timing is moved into the lambda within the same call, where argument
  // order is unspecified.
  auto token = timing.cancel;
  auto poller = start_worker_thread(
      "mirvo-auth-poll", std::move(token),
      [sender = std::move(sender), poll_url = std::move(urls.poll), state,
       timing = std::move(timing)] { poll_for_login(sender, poll_url, state, timing); });
  if (!poller) return fail("spawning auth polling thread");
  return StartedLogin{std::move(urls.page), std::move(*poller)};
}

}  // namespace mirvo::login
