#pragma once
// A session from mirvo-platform's browser login.
#include "core/config.h"
#include "support/platform_process.h"

namespace mirvo::hardening {

using testing::PlatformProcess;

// Signs in through the login poller; the platform must run with --auto-approve. A failure
// fails the running test and returns an empty session.
AuthConfig sign_in(const PlatformProcess& platform);

}  // namespace mirvo::hardening
