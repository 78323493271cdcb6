/*
 * Reads and writes sound through a libsndfile handle that one SoundFile owns at a time: a move
 * hands it over, and close or the destructor releases it. open_read and create fill in the sound's
 * description, and read and write then work in whole frames of interleaved floats. The functions
 * at the end sort format codes by subtype.
 */
#include "media/sound_files.h"

#include <utility>

#include <sndfile.h>

namespace lke {

namespace {

std::string library_text(SNDFILE* f) { return sf_strerror(f); }

// libsndfile's text of a fault met while reading, without its "Error : " and full stop.
std::string fault_text(SNDFILE* f) {
    std::string text = library_text(f);
    if (text.rfind("Error : ", 0) == 0) text.erase(0, 8);
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

lk::Result<SoundFile> SoundFile::open_read(const std::filesystem::path& path) {
    SoundFile s;
    SF_INFO info{};
    s.file_ = sf_open(path.c_str(), SFM_READ, &info);
    // not in libsndfile's words: for an MP3 it cannot parse it says the file does not exist
    if (!s.file_) return lk::err("The sound is damaged or in a form that cannot be read.");
    s.info_ = {static_cast<long long>(info.frames), info.samplerate, info.channels, info.format};
    // The handle already belongs to s, so this return closes it through the destructor.
    if (info.channels <= 0 || info.samplerate <= 0) return lk::err("The sound file holds no sound.");
    return s;
}

lk::Result<SoundFile> SoundFile::create(const std::filesystem::path& path, int format, int rate, int channels) {
    SoundFile s;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    if (!sf_format_check(&info)) return lk::err("this sound format cannot hold " + std::to_string(channels) +
                                                " channels at " + std::to_string(rate) + " Hz");
    s.file_ = sf_open(path.c_str(), SFM_WRITE, &info);
    // No handle exists to ask, and null makes libsndfile answer for the last failed open.
    if (!s.file_) return lk::err(library_text(nullptr));
    s.info_ = {0, rate, channels, format};
    // Samples beyond full scale are held at the limit when stored as integers, instead of wrapping
    // round to the other sign.
    sf_command(s.file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    return s;
}

SoundFile::SoundFile(SoundFile&& o) noexcept
    : file_(std::exchange(o.file_, nullptr)), info_(o.info_), fault_(std::move(o.fault_)) {}

SoundFile& SoundFile::operator=(SoundFile&& o) noexcept {
    if (this != &o) {
        if (file_) sf_close(file_);
        file_ = std::exchange(o.file_, nullptr);
        info_ = o.info_;
        fault_ = std::move(o.fault_);
    }
    return *this;
}

SoundFile::~SoundFile() {
    if (file_) sf_close(file_);
}

lk::Result<long long> SoundFile::read(float* data, long long frames) {
    sf_count_t got = sf_readf_float(file_, data, frames);
    // A fault does not fail the read: the frames that came are still answered, and only the first
    // fault's text is kept.
    if (sf_error(file_) != SF_ERR_NO_ERROR && fault_.empty()) fault_ = fault_text(file_);
    return static_cast<long long>(got);
}

lk::Status SoundFile::write(const float* data, long long frames) {
    if (sf_writef_float(file_, data, frames) != frames) return lk::err(library_text(file_));
    return lk::success();
}

lk::Status SoundFile::close() {
    if (!file_) return lk::success();
    // file_ is emptied first so that the destructor cannot close the handle again. The handle is
    // gone after sf_close, so the text comes from the error number.
    int rc = sf_close(std::exchange(file_, nullptr));
    if (rc != 0) return lk::err(sf_error_number(rc));
    return lk::success();
}

bool is_float_sound_format(int format) {
    // The mask drops the container part: 0x010006, a WAV of floats, leaves 0x0006, which is
    // SF_FORMAT_FLOAT.
    int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

bool is_lossy_sound_format(int format) {
    int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_VORBIS || sub == SF_FORMAT_OPUS || sub == SF_FORMAT_MPEG_LAYER_I ||
           sub == SF_FORMAT_MPEG_LAYER_II || sub == SF_FORMAT_MPEG_LAYER_III;
}

bool is_narrow_sound_format(int format) {
    int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_16;
}

}  // namespace lke
