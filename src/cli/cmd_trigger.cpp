// `mirvo trigger press|release|toggle|cancel`: drives the running application's trigger
// from a compositor key binding or a script, over its session-bus interface.
#include <cstdio>
#include <string>

#include "commands.h"

#ifdef MIRVO_HAVE_DESKTOP

#include <QCoreApplication>

#include "core/input/external_trigger.h"
#include "platform/dbus/control_client.h"

namespace mirvo::cli {

namespace {

int usage_error() {
  std::fputs("usage: mirvo trigger press|release|toggle|cancel\n", stderr);
  return 2;
}

}  // namespace

int trigger(const Args& args) {
  if (args.size() != 1) return usage_error();
  const auto action = parse_external_trigger(args[0]);
  if (!action) {
    std::fprintf(stderr, "mirvo trigger: unknown action '%s'\n", args[0].c_str());
    return usage_error();
  }
  int argc = 1;
  char name[] = "mirvo";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  if (auto sent = dbus_control::send_trigger(*action); !sent) {
    std::fprintf(stderr, "mirvo trigger: %s\n", sent.error().message.c_str());
    return 1;
  }
  return 0;
}

}  // namespace mirvo::cli

#else

namespace mirvo::cli {

int trigger(const Args&) {
  std::fputs("mirvo trigger: this build has no desktop support\n", stderr);
  return 1;
}

}  // namespace mirvo::cli

#endif
