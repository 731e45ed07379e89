#pragma once
// Subcommands of the `mirvo` tool. Each takes the arguments after its name and
// returns the process exit status.
#include <string>
#include <vector>

namespace mirvo::cli {

using Args = std::vector<std::string>;

int prepare(const Args& args);     // audio preparation, JSON on stdout
int merge(const Args& args);       // merge chunk transcripts
int transcribe(const Args& args);  // one transcription run
int retry(const Args& args);       // transcribe the newest kept failed dictation again
int login(const Args& args);       // browser login from a terminal
int type(const Args& args);        // type text into the focused window
int record(const Args& args);      // record from the microphone
int keys(const Args& args);        // print the commands of the key taps
int trigger(const Args& args);     // drive the running app's trigger over the session bus

}  // namespace mirvo::cli
