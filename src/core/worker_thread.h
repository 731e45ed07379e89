#pragma once
// A worker thread with an owner: the handle cancels it and joins it.
#include <functional>
#include <memory>
#include <string>

#include "cancel.h"
#include "platform.h"
#include "result.h"

namespace mirvo {

// Starts `body` on a new thread named `name` (Linux keeps 15 bytes of it). `token` is the
// one `body` watches; the handle's cancel() cancels it. Fails with the system's text when
// the thread cannot be created.
Result<std::unique_ptr<WorkerHandle>> start_worker_thread(const std::string& name,
                                                          std::shared_ptr<CancelToken> token,
                                                          std::function<void()> body);

}  // namespace mirvo
