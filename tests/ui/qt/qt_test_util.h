/*
 * Empties a command channel without waiting, and runs Qt's pending events for tests that have no
 * running event loop.
 */
#pragma once
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <vector>

#include "core/channel.h"

namespace mirvo::ui::testing {

inline std::vector<AppCommand> received(CommandReceiver& receiver) {
  std::vector<AppCommand> out;
  while (auto c = receiver.try_recv()) out.push_back(std::move(*c));
  return out;
}

// Lets queued work and deferred deletions run.
inline void settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents();
    // Outside a running loop processEvents() leaves deferred deletions queued.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace mirvo::ui::testing
