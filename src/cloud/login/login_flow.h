#pragma once
// Starting a browser login: the state, the URLs and the polling thread.
#include <string>

#include "core/channel.h"
#include "core/result.h"
#include "login_poller.h"

namespace mirvo::login {

// Makes a fresh state, starts the polling thread "mirvo-auth-poll" (which ends with
// exactly one LoginSucceeded or LoginFailed on `sender`) and returns the page URL to
// open in the browser. Fails with "spawning auth polling thread".
Result<std::string> start_login_flow(CommandSender sender, const std::string& platform_url,
                                     PollTiming timing = {});

// The same with a given state, for callers that must know it beforehand.
Result<std::string> start_login_flow_with_state(CommandSender sender,
                                                const std::string& platform_url,
                                                const std::string& state, PollTiming timing);

}  // namespace mirvo::login
