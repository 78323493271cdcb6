#include "media/sound_decoder.h"

#include <vector>

#include "media/video_probe.h"
#include "platform/system_error.h"
#include "platform/fd_io.h"

namespace lke {

namespace {

// ffmpeg's most telling line: the last one that names the decoder or demuxer
// ("[flac @ 0x55…] invalid residual" gives "flac: invalid residual"), else its last line.
std::string telling_line(const std::string& text) {
    std::string last, named;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line.rfind("    Last message repeated", 0) == 0) continue;
        last = line;
        auto close = line.find("] ");
        if (line[0] == '[' && close != std::string::npos) {
            std::string who = line.substr(1, line.find(' ') - 1);
            named = who.substr(0, who.find(',')) + ": " + line.substr(close + 2);
        }
    }
    return named.empty() ? last : named;
}

}  // namespace

lk::Result<std::unique_ptr<SoundDecoder>> SoundDecoder::open(const std::filesystem::path& path, Container container,
                                                             int rate, int channels) {
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                     "-protocol_whitelist", "file", "-f", demuxer_for(container), "-i", file_url(path),
                                     "-map", "0:a:0", "-vn", "-sn", "-dn", "-ar", std::to_string(rate), "-ac",
                                     std::to_string(channels), "-c:a", "pcm_f32le", "-f", "f32le", "pipe:1"};
    ChildOptions options;
    options.pipe_stdout = true;
    auto child = ChildProcess::start(args, options);
    if (!child) return lk::err("The sound tools could not be started (ffmpeg: " + child.error() + ").");
    std::unique_ptr<SoundDecoder> d(new SoundDecoder());
    d->child_ = std::move(*child);
    d->channels_ = channels;
    return d;
}

lk::Result<long long> SoundDecoder::read(float* data, long long frames) {
    const std::size_t frame_bytes = static_cast<std::size_t>(channels_) * sizeof(float);
    long got = lk::read_full(child_->stdout_fd(), data, static_cast<std::size_t>(frames) * frame_bytes);
    if (got < 0) return lk::err("The sound could not be read: " + lk::last_os_error_text());
    return static_cast<long long>(static_cast<std::size_t>(got) / frame_bytes);
}

lk::Result<std::string> SoundDecoder::finish() {
    int status = child_->wait();
    if (status != 0) return lk::err("The sound could not be decoded (" + child_->failure_text(status) + ").");
    return telling_line(child_->error_tail());
}

}  // namespace lke
