// larkspire-engine: the protection engine. It speaks JSON lines on standard
// output (see protocol/) and does the media work in child-free code except for
// video, which goes through ffmpeg.

#include <csignal>
#include <string>
#include <vector>

#include "protocol/runs.h"

int main(int argc, char** argv) {
    // a reader or a child that went away shows up as a write error, not a signal
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + 1, argv + argc);
    lke::StdoutSink sink;
    return lke::run_engine(args, sink);
}
