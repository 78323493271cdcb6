/*
 * Puts two decoders behind one interface: a successful open fills either file_ or decoder_, and
 * read and finish go to whichever is set. The shape given to open should come from sound_shape for
 * the same file, since one branch checks the file against it and the other hands it to the
 * decoder. Both branches must therefore agree with sound_shape on which kinds libsndfile reads.
 */
#include "media/sound_stream.h"

namespace lke {

namespace {

bool read_by_libsndfile(Container container) {
    return container == Container::Wav || container == Container::Flac || container == Container::Ogg;
}

}  // namespace

lk::Result<SoundShape> sound_shape(const std::filesystem::path& path, Container container, SoundShape probed) {
    if (!read_by_libsndfile(container)) return probed;
    auto file = SoundFile::open_read(path);
    if (!file) return lk::err(file.error());
    return SoundShape{file->info().rate, file->info().channels};
}

lk::Result<SoundStream> SoundStream::open(const std::filesystem::path& path, Container container, SoundShape shape,
                                          int track) {
    SoundStream s;
    if (read_by_libsndfile(container)) {
        auto file = SoundFile::open_read(path);
        if (!file) return lk::err(file.error());
        if (file->info().rate != shape.rate || file->info().channels != shape.channels)
            return lk::err("The sound file changed while it was being read.");
        s.file_ = std::move(*file);
        return s;
    }
    auto decoder = SoundDecoder::open(path, container, shape.rate, shape.channels, track);
    if (!decoder) return lk::err(decoder.error());
    s.decoder_ = std::move(*decoder);
    return s;
}

lk::Result<long long> SoundStream::read(float* data, long long frames) {
    return file_ ? file_->read(data, frames) : decoder_->read(data, frames);
}

lk::Result<std::string> SoundStream::finish() { return file_ ? file_->fault() : decoder_->finish(); }

// Only the ffmpeg branch has something to stop; for a libsndfile file this does nothing.
void SoundStream::stop() {
    if (decoder_) decoder_->stop();
}

}  // namespace lke
