/*
 * Moves commands from many senders to one receiver through a shared, mutex-guarded state.
 * try_send() queues an envelope stamped with the sender's run and calls the wake hook only when
 * the queue was empty, so a consumer driven by the hook must drain the queue each time. The sender
 * count tells the receiver when no more can come, and the count of running hooks lets it replace
 * or drop a hook without pulling it from under a sender.
 */
#include "channel.h"

namespace mirvo {

struct ChannelFactory {
  static Channel make() {
    auto state = std::make_shared<detail::ChannelState>();
    return Channel{CommandSender(state), CommandReceiver(state)};
  }
};

Channel make_channel() { return ChannelFactory::make(); }

CommandSender::CommandSender(std::shared_ptr<detail::ChannelState> state)
    : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

CommandSender::CommandSender(const CommandSender& other) : state_(other.state_), run_(other.run_) {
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

// The count stays as it is: the reference moves over, and the emptied `other` has nothing to
// release.
CommandSender::CommandSender(CommandSender&& other) noexcept
    : state_(std::move(other.state_)), run_(other.run_) {}

CommandSender CommandSender::for_run(std::uint64_t run) const {
  CommandSender copy(*this);
  copy.run_ = run;
  return copy;
}

CommandSender& CommandSender::operator=(CommandSender&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    run_ = other.run_;
  }
  return *this;
}

CommandSender::~CommandSender() { release(); }

void CommandSender::release() {
  if (!state_) return;
  bool notify = false;
  {
    std::lock_guard lock(state_->mutex);
    // Only the last sender wakes the receiver, so recv_for() returns at once instead of waiting
    // out its timeout.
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
    state_->queue.push_back(Envelope{run_, std::move(command)});
    // The hook is copied and counted under the lock but called without it, so it may use the
    // channel itself. With an empty queue, sending A calls the hook; sending B before A is taken
    // does not.
    if (was_empty && state_->wake) {
      wake = state_->wake;
      ++state_->waking;
    }
  }
  state_->ready.notify_one();
  if (wake) {
    wake();
    std::lock_guard lock(state_->mutex);
    if (--state_->waking == 0) state_->wake_done.notify_all();
  }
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
  // Declared before the lock, so they are destroyed after it is released: destructors of commands
  // and of the hook run without the mutex.
  std::deque<Envelope> dropped;
  std::function<void()> old_wake;
  std::unique_lock lock(state_->mutex);
  state_->receiver_alive = false;
  old_wake.swap(state_->wake);
  dropped.swap(state_->queue);
  // A sender may be inside the hook right now; what the hook refers to dies with us.
  state_->wake_done.wait(lock, [this] { return state_->waking == 0; });
}

std::optional<AppCommand> CommandReceiver::try_recv() {
  auto envelope = try_recv_envelope();
  if (!envelope) return std::nullopt;
  return std::move(envelope->command);
}

std::optional<Envelope> CommandReceiver::try_recv_envelope() {
  std::lock_guard lock(state_->mutex);
  if (state_->queue.empty()) return std::nullopt;
  Envelope envelope = std::move(state_->queue.front());
  state_->queue.pop_front();
  return envelope;
}

// Queued commands are still delivered after the last sender has gone; nothing comes back only on
// timeout or when the closed queue is empty. The run number is dropped.
std::optional<AppCommand> CommandReceiver::recv_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  state_->ready.wait_for(lock, timeout,
                         [&] { return !state_->queue.empty() || state_->senders == 0; });
  if (state_->queue.empty()) return std::nullopt;
  AppCommand command = std::move(state_->queue.front().command);
  state_->queue.pop_front();
  return command;
}

bool CommandReceiver::closed() const {
  std::lock_guard lock(state_->mutex);
  return state_->senders == 0 && state_->queue.empty();
}

void CommandReceiver::set_wake(std::function<void()> wake) {
  bool pending = false;
  std::function<void()> old_wake;
  {
    std::unique_lock lock(state_->mutex);
    old_wake.swap(state_->wake);
    state_->wake = wake;
    pending = !state_->queue.empty();
    // Must not be reached from inside the hook: the wait would be for its own call to end.
    state_->wake_done.wait(lock, [this] { return state_->waking == 0; });
  }
  // Commands queued before the hook was installed caused no wake-up, so the new hook is called
  // once for them, on this thread.
  if (pending && wake) wake();
}

}  // namespace mirvo
