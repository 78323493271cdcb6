#pragma once
// The sound of any file we take (WAV, FLAC, MP3, Ogg, M4A, MKA), decoded by
// Debian's ffmpeg run as a child program into interleaved 32-bit floats at the
// stream's own rate. ffmpeg speaks only of errors, so whatever it says about
// the stream is a fault in it: the caller decides what the fault costs.

#include <filesystem>
#include <memory>
#include <string>

#include "media/media_kind.h"
#include "platform/result.h"
#include "util/child_process.h"

namespace lke {

class SoundDecoder {
public:
    // One sound stream of the file (track: among its sound streams), with the
    // rate and channels it has.
    static lk::Result<std::unique_ptr<SoundDecoder>> open(const std::filesystem::path& path, Container container,
                                                          int rate, int channels, int track = 0);
    // Up to frames sample frames; 0 at the end.
    lk::Result<long long> read(float* data, long long frames);
    // Waits for ffmpeg: an error when it failed; else what it said was wrong
    // with the stream ("" for a clean stream).
    lk::Result<std::string> finish();
    // Ends ffmpeg at once, for a caller that stops reading before the end.
    void stop() { child_->terminate(); }

private:
    std::unique_ptr<ChildProcess> child_;
    int channels_ = 0;
};

}  // namespace lke
