#pragma once
// What comes along with the protected picture (and sound): the source's other
// sound tracks, subtitles, fonts and covers, its tags and each stream's own
// tags, in the form the output can hold. Location data never comes along.
// Whatever is left out is named, for the run's warnings.

#include <string>
#include <vector>

#include "media/media_kind.h"
#include "media/video_probe.h"

namespace lke {

struct StreamPlan {
    std::vector<std::string> args;      // the encoder's options after the picture's own
    std::vector<std::string> warnings;  // what the output cannot hold
};

struct StreamChoice {
    bool lossless = false;  // MKV, else MP4
    // The sound tracks (by their place among the sound streams) that come
    // protected, as raw floats on the encoder's inputs 1, 2, ... in this order.
    std::vector<int> protected_sounds;
    int source_input = 1;  // the encoder's input number of the source file
};

StreamPlan plan_streams(const VideoInfo& source, Container source_container, const StreamChoice& choice);

// AAC needs more bits for more channels: this much per channel.
inline constexpr int kAacBitsPerChannel = 96000;

}  // namespace lke
