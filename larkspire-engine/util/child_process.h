#pragma once
// A helper program (ffmpeg, ffprobe) run as a child with an argument vector,
// through the platform's one spawner, no descriptor of ours leaking into it. The
// child stays in our process group, so whoever ends the engine's group ends it
// too. Going out of scope kills and reaps a child that still runs.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"
#include "platform/fd_io.h"

namespace lke {

struct ChildOptions {
    bool pipe_stdin = false;   // else stdin_from, else /dev/null
    bool pipe_stdout = false;  // else /dev/null
    int stdin_from = -1;       // a descriptor of ours the child reads as its standard input
    // Descriptors of ours the child gets as 3, 4, ... in this order (for
    // ffmpeg's pipe:3 and on); the caller closes its copies after the start.
    std::vector<int> extra_fds;
};

class ChildProcess {
public:
    // Starts argv[0], looked up in PATH. Standard error is kept (its last few
    // kilobytes) for error messages.
    static lk::Result<std::unique_ptr<ChildProcess>> start(const std::vector<std::string>& argv,
                                                           const ChildOptions& options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int stdin_fd() const { return child_.in.get(); }
    int stdout_fd() const { return child_.out.get(); }
    void close_stdin() { child_.in.reset(); }

    // Waits for the end; answers the exit code, or 128 + signal number.
    int wait();
    // Ends the child at once (SIGKILL); any thread may call it, any number of times.
    void terminate();
    // The last lines the child wrote on standard error (after wait()).
    std::string error_tail() const;
    // "ffmpeg: <the line that names the cause>" or the exit status when it
    // wrote nothing. The cause is its last error line that is not one of
    // ffmpeg's summaries of an earlier one ("Error marking filters as
    // finished" after "Invalid NAL unit size").
    std::string failure_text(int status) const;
    // ffmpeg's most telling line (after wait()): the cause, as above, from the
    // lines that name the decoder or demuxer when there are any ("[flac @
    // 0x55…] invalid residual" gives "flac: invalid residual"); "" when it
    // said nothing.
    std::string complaint() const;

private:
    ChildProcess() = default;
    lk::Child child_;
    bool waited_ = false;
    int status_ = 0;
    std::string name_;
    std::thread stderr_reader_;
    std::shared_ptr<std::string> stderr_tail_;
};

}  // namespace lke
