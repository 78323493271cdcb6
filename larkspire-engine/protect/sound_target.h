#pragma once
// What the protected sound is written as, from the source's kind and the
// output format asked for: always through ffmpeg, which carries every tag and
// the cover picture that the kind of file holds.

#include <string>
#include <vector>

#include "media/media_kind.h"
#include "protocol/job_settings.h"

namespace lke {

// The source's sound as ffprobe describes it.
struct SoundSource {
    int rate = 0, channels = 0;
    int bits = 0;       // bits per sample, 0 when not known
    std::string codec;  // ffmpeg's name
    long long frames = 0;  // an estimate, from the duration
    // float or lossy: decoded values may lie beyond ±1
    bool may_pass_full_scale() const;
};

struct SoundTarget {
    std::string extension;
    Container container;
    const char* lossy_name = nullptr;  // null when lossless
    std::string format;                // ffmpeg's name of the container
    std::vector<std::string> codec;    // the encoder's options
    bool headroom = false;             // holds values beyond full scale
    bool holds_cover = false;
    const char* name = "";             // for messages
    // Lossy: the encoder's frame, so how far the written length may stray from the source's.
    long long frame = 0;
    // Sample frames the encoder puts before the sound where the container has
    // no field to mark them (AAC in Matroska): taken off the sound's start, so
    // that the written sound still starts where the source's does.
    long long unmarked_delay = 0;
    // The source's kind of sample when it is finer than the 24 bits the
    // target keeps ("32-bit floating-point"), else null.
    const char* rounded_from = nullptr;
};

SoundTarget sound_target(OutputFormat format, Container input, const SoundSource& source);

}  // namespace lke
