/*
 * Completes each line with a newline and hands it to the sink or standard error, under the mutex
 * that also guards replacing the sink.
 */
#include "log.h"

#include <unistd.h>

#include <mutex>

#include "base/io.h"

namespace mirvo {

namespace {
std::mutex g_mutex;
std::function<void(const std::string&)> g_sink;
}  // namespace

void log_line(std::string_view line) {
  std::string text(line);
  if (text.empty() || text.back() != '\n') text.push_back('\n');
  std::lock_guard lock(g_mutex);
  if (g_sink) {
    // Runs with g_mutex held, so a sink must not call log_line or set_log_sink.
    g_sink(text);
    return;
  }
  (void)write_all(STDERR_FILENO, text.data(), text.size());
}

void set_log_sink(std::function<void(const std::string&)> sink) {
  std::lock_guard lock(g_mutex);
  g_sink = std::move(sink);
}

}  // namespace mirvo
