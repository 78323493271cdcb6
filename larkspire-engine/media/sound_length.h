#pragma once
// How long a sound file says it is, from its own header: what tells a whole
// file from one cut short, since a decoder plays a cut-off file to its cut
// without a word.

#include <filesystem>
#include <optional>

#include "media/media_kind.h"

namespace lke {

struct DeclaredLength {
    std::optional<long long> frames;  // sample frames the file says it holds (none: it does not say)
    long long slack = 0;              // how far short of that a whole file may decode
    bool end_missing = false;         // the stream's closing mark is not there (Ogg)
    bool impossible = false;          // the header gives a length no sound can have: the file is damaged
};

inline constexpr const char* kImpossibleLength =
    "The sound is damaged or incomplete (its header gives a length it cannot have).";

// seconds: the container's own duration, for M4A and MKA (whose headers ffprobe reads).
DeclaredLength declared_length(const std::filesystem::path& path, Container container, int rate, double seconds);

// Whether the header gives a length no sound can have at any rate: asked
// before a decoder opens the file, which may stumble over such a header in
// words of its own.
bool declares_impossible_length(const std::filesystem::path& path, Container container);

}  // namespace lke
