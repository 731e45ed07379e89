#include "channel.h"

namespace mirvo {

struct ChannelFactory {
  static Channel make() {
    auto state = std::make_shared<detail::ChannelState>();
    return Channel{CommandSender(state), CommandReceiver(state)};
  }
};

Channel make_channel() { return ChannelFactory::make(); }

CommandSender::CommandSender(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

CommandSender::CommandSender(const CommandSender& other) : state_(other.state_) {
  if (state_) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
}

CommandSender& CommandSender::operator=(const CommandSender& other) {
  if (this != &other) {
    CommandSender copy(other);
    *this = std::move(copy);
  }
  return *this;
}

CommandSender::CommandSender(CommandSender&& other) noexcept : state_(std::move(other.state_)) {}

CommandSender& CommandSender::operator=(CommandSender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

CommandSender::~CommandSender() { release(); }

void CommandSender::release() {
  if (!state_) return;
  bool notify = false;
  {
    std::lock_guard lock(state_->mutex);
    notify = --state_->senders == 0;
  }
  if (notify) state_->ready.notify_all();
  state_.reset();
}

bool CommandSender::try_send(AppCommand command) const {
  if (!state_) return false;
  std::function<void()> wake;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    const bool was_empty = state_->queue.empty();
    state_->queue.push_back(std::move(command));
    if (was_empty) wake = state_->wake;
  }
  state_->ready.notify_one();
  if (wake) wake();
  return true;
}

CommandReceiver& CommandReceiver::operator=(CommandReceiver&& other) noexcept {
  if (this != &other) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->queue.clear();
    }
    state_ = std::move(other.state_);
  }
  return *this;
}

CommandReceiver::~CommandReceiver() {
  if (!state_) return;
  std::deque<AppCommand> dropped;
  std::lock_guard lock(state_->mutex);
  state_->receiver_alive = false;
  state_->wake = nullptr;
  dropped.swap(state_->queue);
}

std::optional<AppCommand> CommandReceiver::try_recv() {
  std::lock_guard lock(state_->mutex);
  if (state_->queue.empty()) return std::nullopt;
  AppCommand command = std::move(state_->queue.front());
  state_->queue.pop_front();
  return command;
}

std::optional<AppCommand> CommandReceiver::recv_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  state_->ready.wait_for(lock, timeout,
                         [&] { return !state_->queue.empty() || state_->senders == 0; });
  if (state_->queue.empty()) return std::nullopt;
  AppCommand command = std::move(state_->queue.front());
  state_->queue.pop_front();
  return command;
}

bool CommandReceiver::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->senders == 0 && state_->queue.empty();
}

void CommandReceiver::set_wake(std::function<void()> wake) {
  bool pending = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->wake = wake;
    pending = !state_->queue.empty();
  }
  if (pending && wake) wake();
}

}  // namespace mirvo
