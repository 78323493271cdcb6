#include "media/sound_stream.h"

namespace lke {

lk::Result<SoundStream> SoundStream::open(const std::filesystem::path& path, Container container, int rate,
                                          int channels) {
    SoundStream s;
    if (container == Container::Wav || container == Container::Flac || container == Container::Ogg) {
        auto file = SoundFile::open_read(path);
        if (!file) return lk::err(file.error());
        if (file->info().rate != rate || file->info().channels != channels)
            return lk::err("The sound file could not be read (its rate or channels are not what it says).");
        s.file_ = std::move(*file);
        return s;
    }
    auto decoder = SoundDecoder::open(path, container, rate, channels);
    if (!decoder) return lk::err(decoder.error());
    s.decoder_ = std::move(*decoder);
    return s;
}

lk::Result<long long> SoundStream::read(float* data, long long frames) {
    return file_ ? file_->read(data, frames) : decoder_->read(data, frames);
}

lk::Result<std::string> SoundStream::finish() { return file_ ? file_->fault() : decoder_->finish(); }

void SoundStream::stop() {
    if (decoder_) decoder_->stop();
}

}  // namespace lke
