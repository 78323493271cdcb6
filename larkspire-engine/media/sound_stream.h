#pragma once
// The sound of a file, read from its start as interleaved 32-bit floats at its
// own rate, by the decoder that reads its kind best: libsndfile for WAV, FLAC
// and Ogg (the formats' own libraries; ffmpeg trims the end of a short Vorbis
// stream too far), ffmpeg for MP3 (libsndfile stops early in a VBR file
// without a Xing header), M4A and MKA.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "media/media_kind.h"
#include "media/sound_decoder.h"
#include "media/sound_files.h"
#include "platform/result.h"

namespace lke {

// The rate and channels the stream comes out with: ffprobe's, except where
// libsndfile reads the file (it plays Opus at the rate the file was made from).
struct SoundShape {
    int rate = 0, channels = 0;
};
lk::Result<SoundShape> sound_shape(const std::filesystem::path& path, Container container, SoundShape probed);

class SoundStream {
public:
    // shape: what sound_shape() answered for the file; track: among the
    // file's sound streams, for the kinds ffmpeg reads (libsndfile reads the first).
    static lk::Result<SoundStream> open(const std::filesystem::path& path, Container container, SoundShape shape,
                                        int track = 0);

    // Up to frames sample frames; 0 at the end.
    lk::Result<long long> read(float* data, long long frames);
    // After the end: an error when the decoder failed; else the fault it met
    // on the way ("" for a clean stream).
    lk::Result<std::string> finish();
    // For a caller that stops reading before the end.
    void stop();

private:
    std::optional<SoundFile> file_;
    std::unique_ptr<SoundDecoder> decoder_;
};

}  // namespace lke
