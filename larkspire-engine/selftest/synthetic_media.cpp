/*
 * Makes the picture, sound and video that the self-test protects, all computed from formulas and
 * constant seeds. The picture is returned in memory and the sound goes to a WAV file. The video
 * takes a longer path: its sound is first written as raw floats to a scratch file, which is then
 * handed to the encoder together with frames drawn one at a time.
 */
#include "selftest/synthetic_media.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <numbers>
#include <vector>

#include <sndfile.h>

#include "media/sound_files.h"
#include "media/video_tools.h"
#include "methods/seed.h"
#include "platform/system_error.h"
#include "platform/fd_io.h"

namespace lke {

Image synthetic_picture(int width, int height) {
    Image img(width, height, 3);
    Rng rng(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = img.row(y) + static_cast<std::size_t>(x) * 3;
            if (x < width / 2) {
                // a soft sky-like gradient
                p[0] = static_cast<std::uint8_t>(90 + 60 * y / height);
                // Multiplying before the integer division keeps the steps of the gradient. At a
                // height of 128, the last row gets 130 + 6350 / 128 = 179.
                p[1] = static_cast<std::uint8_t>(130 + 50 * y / height);
                p[2] = static_cast<std::uint8_t>(200 - 20 * y / height);
            } else {
                // busy detail: fine stripes and grain
                int v = ((x / 3 + y / 2) % 2 ? 180 : 70) + static_cast<int>(rng.uniform(-30, 30));
                // The stripes and grain keep v between about 40 and 210, so the offsets stay in
                // range too. The clamp matters only if those numbers are changed.
                p[0] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
                p[1] = static_cast<std::uint8_t>(std::clamp(v - 20, 0, 255));
                p[2] = static_cast<std::uint8_t>(std::clamp(v + 10, 0, 255));
            }
        }
    return img;
}

lk::Status write_synthetic_sound(const std::filesystem::path& wav, double seconds, int rate, int channels) {
    auto file = SoundFile::create(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels);
    if (!file) return lk::err(file.error());
    // 1.5 seconds at 44100 make 66150 frames, which is 132300 samples in stereo.
    const long long frames = static_cast<long long>(seconds * rate);
    std::vector<float> samples(static_cast<std::size_t>(frames) * channels);
    Rng rng(11);
    for (long long i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / rate;
        // The three amplitudes add up to 0.45 and the noise adds at most 0.01, so the sum stays
        // well below 1 and cannot clip in 16 bits.
        double chord = 0.2 * std::sin(2 * std::numbers::pi * 220 * t) + 0.15 * std::sin(2 * std::numbers::pi * 277.2 * t) +
                       0.1 * std::sin(2 * std::numbers::pi * 329.6 * t);
        for (int c = 0; c < channels; ++c)
            samples[static_cast<std::size_t>(i) * channels + c] = static_cast<float>(chord + 0.01 * rng.uniform(-1, 1));
    }
    if (auto s = file->write(samples.data(), frames); !s) return s;
    return file->close();
}

lk::Status write_synthetic_video(const std::filesystem::path& mkv, const std::filesystem::path& scratch,
                                 const SyntheticVideo& spec) {
    const int rate = 48000, channels = 2;
    const std::filesystem::path raw = scratch / "synthetic-sound.f32";
    {
        // The inner block closes this descriptor before the file is opened again for reading.
        lk::UniqueFd fd(::open(raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!fd) return lk::err(lk::last_os_error_text());
        double rate_fps = std::atof(spec.rate);
        // The sound is made as long as the picture: 50 frames at 25 per second give 2 seconds, or
        // 96000 sound frames.
        long long frames = static_cast<long long>(spec.frames / rate_fps * rate);
        std::vector<float> samples(static_cast<std::size_t>(frames) * channels);
        // The channels carry different tones, 330 Hz in the first and 440 Hz in the second.
        for (long long i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                samples[static_cast<std::size_t>(i) * channels + c] =
                    static_cast<float>(0.25 * std::sin(2 * std::numbers::pi * (330 + 110 * c) * i / rate));
        if (!lk::write_all(fd.get(), samples.data(), samples.size() * sizeof(float))) return lk::err(lk::last_os_error_text());
    }
    lk::UniqueFd sound(::open(raw.c_str(), O_RDONLY | O_CLOEXEC));
    if (!sound) return lk::err(lk::last_os_error_text());
    VideoInfo info;
    info.width = spec.width;
    info.height = spec.height;
    info.fps = std::atof(spec.rate);
    // A rate of "25" gives 25/1 here and a time base of 1/25 below, one tick per frame.
    info.frame_rate = {std::atoll(spec.rate), 1};
    info.time_base = {1, static_cast<std::int64_t>(std::lround(info.fps))};
    info.colour.rgb = true;
    VideoOutput out;
    out.lossless = true;
    out.path = mkv;
    // Only the descriptor's number is passed, so the owner above must stay open until the writer
    // has been opened.
    out.sounds.push_back({sound.get(), rate, channels});
    // Takes the first audio stream of the second input, as inputs count from zero, and stores it
    // as FLAC, which adds no loss of its own.
    out.stream_args = {"-map", "1:a:0", "-c:a:0", "flac"};
    auto writer = FrameWriter::open(info, out);
    if (!writer) return lk::err(writer.error());
    sound.reset();
    // Every row from here to the bottom edge belongs to the bar.
    const int bar_top = static_cast<int>(std::lround(spec.bar_y * spec.height));
    std::vector<std::uint8_t> frame(info.frame_bytes());
    for (int f = 0; f < spec.frames; ++f) {
        for (int y = 0; y < spec.height; ++y)
            for (int x = 0; x < spec.width; ++x) {
                std::uint8_t* p = frame.data() + (static_cast<std::size_t>(y) * spec.width + x) * 3;
                bool bar = y >= bar_top;
                // Adding the frame number slides the red pattern one pixel per frame, so the video
                // has motion.
                p[0] = bar ? 250 : static_cast<std::uint8_t>(60 + (x + f) % 40);
                p[1] = bar ? 250 : static_cast<std::uint8_t>(90 + y % 30);
                p[2] = bar ? 250 : 120;
            }
        auto buffer = (*writer)->buffer();
        if (!buffer) return lk::err(buffer.error());
        // The time is in nanoseconds and worked out from the frame number, so rounding does not
        // add up: frame 3 at 25 per second is sent with 120000000.
        std::copy(frame.begin(), frame.end(), *buffer);
        (*writer)->send(*buffer, {static_cast<std::int64_t>(std::llround(f * 1e9 / info.fps))});
    }
    // The encoder's final status is the result, so a failure that shows only at the end still
    // reaches the caller.
    return (*writer)->finish();
}

}  // namespace lke
