#pragma once
// Sound files read through libsndfile: WAV, FLAC, Ogg (Vorbis, Opus) and MP3.
// (Protected sound is written through ffmpeg, which carries tags and covers.)

#include <filesystem>
#include <memory>
#include <string>

#include "platform/result.h"

typedef struct sf_private_tag SNDFILE;

namespace lke {

struct SoundInfo {
    long long frames = 0;  // sample frames (one sample per channel)
    int rate = 0;
    int channels = 0;
    int format = 0;  // libsndfile's major format | subtype
    double seconds() const { return rate > 0 ? static_cast<double>(frames) / rate : 0.0; }
};

class SoundFile {
public:
    static lk::Result<SoundFile> open_read(const std::filesystem::path& path);
    // format as libsndfile names it (the self-test's made-up sound).
    static lk::Result<SoundFile> create(const std::filesystem::path& path, int format, int rate, int channels);
    SoundFile(SoundFile&&) noexcept;
    SoundFile& operator=(SoundFile&&) noexcept;
    ~SoundFile();

    const SoundInfo& info() const { return info_; }
    // Reads up to frames sample frames, interleaved; answers how many came (0 at the end).
    lk::Result<long long> read(float* data, long long frames);
    // The first fault the decoder met while reading ("" when none): it goes
    // on past a damaged frame, so the caller decides what the fault costs.
    const std::string& fault() const { return fault_; }
    lk::Status write(const float* data, long long frames);
    lk::Status close();

private:
    SoundFile() = default;
    SNDFILE* file_ = nullptr;
    SoundInfo info_;
    std::string fault_;
};

// Subtype helpers over libsndfile's format codes.
bool is_lossy_sound_format(int format);
// Floating-point samples: values beyond full scale are kept.
bool is_float_sound_format(int format);
// 8- or 16-bit samples: a lossless copy needs no more than 16 bits.
bool is_narrow_sound_format(int format);

}  // namespace lke
