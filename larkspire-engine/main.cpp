// larkspire-engine: protects pictures, sound and video for Larkspire. The app
// starts it once per task and reads the JSON lines it prints (see protocol/).

#include <csignal>
#include <string>
#include <vector>

#include "dispatch/runs.h"
#include "media/picture_metadata.h"

int main(int argc, char** argv) {
    // a reader or a child that went away shows up as a write error, not a signal
    std::signal(SIGPIPE, SIG_IGN);
    // before any thread starts: the metadata library's set-up is not thread-safe
    lke::ready_metadata();
    std::vector<std::string> args(argv + 1, argv + argc);
    lke::StdoutSink sink;
    return lke::run_engine(args, sink);
}
