// mirvo: the command-line tool over the application's libraries.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"

namespace {

struct Subcommand {
  const char* name;
  int (*run)(const mirvo::cli::Args&);
  const char* usage;
};

// Drives both the dispatch in main and the usage listing, so a new command needs a row here
// besides its declaration in commands.h.
const Subcommand kSubcommands[] = {
    {"prepare", mirvo::cli::prepare, "prepare FILE"},
    {"merge", mirvo::cli::merge, "merge FILE..."},
    {"transcribe", mirvo::cli::transcribe, "transcribe FILE [--config PATH] [--events]"},
    {"retry", mirvo::cli::retry, "retry [--config PATH] [--list]"},
    {"login", mirvo::cli::login, "login [--config PATH]"},
    {"type", mirvo::cli::type, "type TEXT"},
    {"record", mirvo::cli::record, "record FILE --seconds N"},
    {"keys", mirvo::cli::keys, "keys [--trigger fn | --trigger KEYCODE:MODIFIERS]"},
    {"trigger", mirvo::cli::trigger, "trigger press|release|toggle|cancel"},
};

// Returns 2 so that callers can return it directly; the help options ignore that value and end
// with 0.
int usage() {
  std::fputs("usage: mirvo <command> [arguments]\n\ncommands:\n", stderr);
  for (const auto& s : kSubcommands) std::fprintf(stderr, "  mirvo %s\n", s.usage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string name = argv[1];
  if (name == "-h" || name == "--help" || name == "help") {
    usage();
    return 0;
  }
  for (const auto& s : kSubcommands) {
    // argv + 2 skips the program and command names: `mirvo merge a b` has argc 4 and passes {a,
    // b}. With argc 2 the range is empty, and the command decides what that means.
    if (name == s.name) return s.run(mirvo::cli::Args(argv + 2, argv + argc));
  }
  std::fprintf(stderr, "mirvo: unknown command '%s'\n", name.c_str());
  return usage();
}
