#pragma once
// A sound stream read from its start to its end, then judged whole or not: a
// decoder plays a cut-off or damaged stream as far as it can without failing,
// so the length its file declares and what the decoder said are checked.

#include <filesystem>
#include <optional>
#include <string>

#include "media/media_kind.h"
#include "media/sound_length.h"
#include "media/sound_stream.h"
#include "platform/result.h"

namespace lke {

class SoundReading {
public:
    // seconds: the stream's duration as its container declares it, for the
    // kinds whose own header does not say (see sound_length.h); track: among
    // the file's sound streams. Refuses at once a file whose header gives a
    // length that no sound can have.
    static lk::Result<SoundReading> open(const std::filesystem::path& path, Container container, SoundShape shape,
                                         double seconds, int track = 0);

    // Up to count sample frames; 0 at the end.
    lk::Result<long long> read(float* data, long long count);

    // After the last read. Refuses a sound that is cut short or damaged ("The
    // sound is damaged or incomplete (…)."); a fault the decoder found where
    // nothing went missing (stray bytes after the last frame) comes back, for
    // a warning.
    lk::Result<std::optional<std::string>> finish();

    long long frames() const { return frames_; }

private:
    std::optional<SoundStream> stream_;
    DeclaredLength declared_;
    int rate_ = 0;
    long long frames_ = 0;
};

}  // namespace lke
