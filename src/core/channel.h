#pragma once
// The command channel: unbounded, multi-producer, single consumer.
// Senders never block. The consumer (the application thread) is told through a
// wake-up hook when the queue goes from empty to non-empty, so no one polls.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "command.h"

namespace mirvo {

// A command with the transcription run that sent it (0: not sent for a run).
struct Envelope {
  std::uint64_t run = 0;
  AppCommand command;
};

namespace detail {
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::condition_variable wake_done;
  std::deque<Envelope> queue;
  std::function<void()> wake;  // called without the lock held
  std::size_t waking = 0;      // wake calls running right now
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

class CommandSender {
 public:
  CommandSender() = default;  // a sender that is not connected: every send fails
  CommandSender(const CommandSender& other);
  CommandSender& operator=(const CommandSender& other);
  CommandSender(CommandSender&& other) noexcept;
  CommandSender& operator=(CommandSender&& other) noexcept;
  ~CommandSender();

  // Never blocks. False when the receiver is gone; callers ignore the result.
  bool try_send(AppCommand command) const;
  bool connected() const { return state_ != nullptr; }
  // A copy whose commands are marked as reports of transcription run `run` (not 0).
  CommandSender for_run(std::uint64_t run) const;
  std::uint64_t run() const { return run_; }

 private:
  friend class CommandReceiver;
  friend struct ChannelFactory;
  explicit CommandSender(std::shared_ptr<detail::ChannelState> state);
  void release();
  std::shared_ptr<detail::ChannelState> state_;
  std::uint64_t run_ = 0;
};

class CommandReceiver {
 public:
  CommandReceiver(CommandReceiver&&) noexcept = default;
  CommandReceiver& operator=(CommandReceiver&&) noexcept;
  CommandReceiver(const CommandReceiver&) = delete;
  CommandReceiver& operator=(const CommandReceiver&) = delete;
  ~CommandReceiver();

  // The next command, if one is waiting.
  std::optional<AppCommand> try_recv();
  // The same with the run its sender was made for.
  std::optional<Envelope> try_recv_envelope();
  // Waits up to `timeout` for a command. Used by command-line tools, never by the UI thread.
  std::optional<AppCommand> recv_for(std::chrono::milliseconds timeout);
  // True when every sender is gone and nothing is left to receive.
  bool closed() const;
  // Installs the wake-up hook. It may be called from any thread. Once a new hook is in
  // place, no call of the old one is still running (nor will one start), so the old hook
  // may refer to objects that die right after; the receiver's destructor does the same.
  void set_wake(std::function<void()> wake);

 private:
  friend struct ChannelFactory;
  explicit CommandReceiver(std::shared_ptr<detail::ChannelState> state)
      : state_(std::move(state)) {}
  std::shared_ptr<detail::ChannelState> state_;
};

struct Channel {
  CommandSender sender;
  CommandReceiver receiver;
};

Channel make_channel();

}  // namespace mirvo
