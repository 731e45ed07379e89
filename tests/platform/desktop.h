#pragma once
// The private headless desktop of this folder's tests: an Xvfb server and a PulseAudio
// server with a virtual microphone (support/desktop_servers.h).
#include "support/child_process.h"
#include "support/desktop_servers.h"

namespace mirvo::testing {

using Child = ChildProcess;

}  // namespace mirvo::testing
