#pragma once
// The application's LoginFlow: the browser login with the production timing.
#include "core/platform.h"
#include "login_flow.h"

namespace mirvo::login {

class BrowserLoginFlow final : public mirvo::LoginFlow {
 public:
  BrowserLoginFlow() = default;
  explicit BrowserLoginFlow(PollTiming timing) : timing_(std::move(timing)) {}

  Result<StartedLogin> start_login_flow(CommandSender sender,
                                        const std::string& platform_url) override {
    return login::start_login_flow(std::move(sender), platform_url, timing_);
  }

 private:
  PollTiming timing_;
};

}  // namespace mirvo::login
