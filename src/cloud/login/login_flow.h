#pragma once
// Starting a browser login: the state, the URLs and the polling thread.
#include <string>

#include "core/channel.h"
#include "core/platform.h"
#include "core/result.h"
#include "login_poller.h"

namespace mirvo::login {

// Makes a fresh state, starts the polling thread "mirvo-auth-poll" (which ends with
// exactly one LoginSucceeded or LoginFailed on `sender`, or with nothing once cancelled)
// and returns it with the page URL to open in the browser. Dropping the thread's handle
// cancels the poll and waits for it. Fails with "spawning auth polling thread".
Result<StartedLogin> start_login_flow(CommandSender sender, const std::string& platform_url,
                                      PollTiming timing = {});

// The same with a given state, for callers that must know it beforehand.
Result<StartedLogin> start_login_flow_with_state(CommandSender sender,
                                                 const std::string& platform_url,
                                                 const std::string& state, PollTiming timing);

}  // namespace mirvo::login
