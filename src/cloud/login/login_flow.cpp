#include "login_flow.h"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "login_state.h"

namespace mirvo::login {

Result<std::string> start_login_flow(CommandSender sender, const std::string& platform_url,
                                     PollTiming timing) {
  return start_login_flow_with_state(std::move(sender), platform_url, make_login_state(),
                                     std::move(timing));
}

Result<std::string> start_login_flow_with_state(CommandSender sender,
                                                const std::string& platform_url,
                                                const std::string& state, PollTiming timing) {
  LoginUrls urls = build_login_urls(platform_url, state);
  try {
    // Nobody joins the thread: it owns everything it uses and reports through the channel.
    std::thread poller([sender = std::move(sender), poll_url = std::move(urls.poll), state,
                        timing = std::move(timing)] {
      ::pthread_setname_np(::pthread_self(), "mirvo-auth-poll");
      poll_for_login(sender, poll_url, state, timing);
    });
    poller.detach();
  } catch (const std::system_error&) {
    return fail("spawning auth polling thread");
  }
  return std::move(urls.page);
}

}  // namespace mirvo::login
