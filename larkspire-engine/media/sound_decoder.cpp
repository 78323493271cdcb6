/*
 * Runs ffmpeg as a child that decodes one sound stream into raw floats on a pipe. open starts it,
 * read takes frames from the pipe until it answers 0, and finish then collects the exit status and
 * anything ffmpeg complained of.
 */
#include "media/sound_decoder.h"

#include <vector>

#include "media/video_probe.h"
#include "platform/system_error.h"
#include "platform/fd_io.h"

namespace lke {

lk::Result<std::unique_ptr<SoundDecoder>> SoundDecoder::open(const std::filesystem::path& path, Container container,
                                                             int rate, int channels, int track) {
    // The demuxer is named so that ffmpeg does not guess it, and file is the only protocol it may
    // open. The raw output has no header, so the reader has to keep the channel count itself.
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                     "-protocol_whitelist", "file", "-f", demuxer_for(container), "-i", file_url(path),
                                     "-map", "0:a:" + std::to_string(track), "-vn", "-sn", "-dn", "-ar", std::to_string(rate), "-ac",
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
    // A frame cut short at the end is dropped: stereo frames take 8 bytes, so 8190 bytes give 1023
    // frames.
    return static_cast<long long>(static_cast<std::size_t>(got) / frame_bytes);
}

lk::Result<std::string> SoundDecoder::finish() {
    int status = child_->wait();
    if (status != 0) return lk::err("The sound could not be decoded (" + child_->failure_text(status) + ").");
    return child_->complaint();
}

}  // namespace lke
