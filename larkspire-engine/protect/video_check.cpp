#include "protect/video_check.h"

#include <cmath>

namespace lke {

namespace {

// Frames keep their times to the millisecond at least (MKV counts in milliseconds).
constexpr std::int64_t kTimeSlackNs = 1000000;

// What the source frames kept for the check may take: past it they are
// decoded a second time. Enough for the encoder's delay at 1080p and beyond.
constexpr std::size_t kKeptBudgetBytes = std::size_t{512} << 20;

}  // namespace

VideoCheck::VideoCheck(const DecodedVideo& source, const DecodedVideo& written)
    : source_info_(source), written_info_(written), kept_(source.layout.bytes(), kKeptBudgetBytes) {}

lk::Result<std::unique_ptr<VideoCheck>> VideoCheck::start(const DecodedVideo& source, const DecodedVideo& written,
                                                          std::function<void(const std::string&)> on_failure) {
    std::unique_ptr<VideoCheck> c(new VideoCheck(source, written));
    c->on_failure_ = std::move(on_failure);
    auto b = FrameReader::open(written.source, written.layout, written.colour, written.interlaced);
    if (!b) return lk::err(b.error());
    c->written_ = std::move(*b);
    c->written_frames_ = std::make_unique<FramePrefetch>(*c->written_, written.layout.bytes(), 2);
    c->thread_ = std::thread([p = c.get()] { p->run(); });
    return c;
}

VideoCheck::~VideoCheck() {
    if (thread_.joinable()) {
        stop();
        thread_.join();
    }
}

void VideoCheck::stop() {
    stopped_ = true;
    kept_.stop();
    std::lock_guard lock(readers_mutex_);
    if (source_) source_->stop();
    written_->stop();
}

lk::Result<const std::uint8_t*> VideoCheck::next_source(long long index, FrameTime& time) {
    if (!source_frames_) {
        switch (kept_.take(kept_frame_, time)) {
            case KeptFrames::Taken::Frame: return static_cast<const std::uint8_t*>(kept_frame_.data());
            case KeptFrames::Taken::End: return static_cast<const std::uint8_t*>(nullptr);
            case KeptFrames::Taken::Overflow: break;
        }
        if (stopped_) return lk::err("checking was stopped");
        // past the budget: decode the source here, from its start to this frame
        auto reader = FrameReader::open(source_info_.source, source_info_.layout, source_info_.colour,
                                        source_info_.interlaced);
        if (!reader) return lk::err(reader.error());
        {
            std::lock_guard lock(readers_mutex_);
            source_ = std::move(*reader);
            if (stopped_) source_->stop();
        }
        source_frames_ = std::make_unique<FramePrefetch>(*source_, source_info_.layout.bytes(), 2);
        for (long long skipped = 0; skipped < index; ++skipped) {
            auto f = source_frames_->next(time);
            if (!f) return lk::err(f.error());
            if (!*f) return static_cast<const std::uint8_t*>(nullptr);
        }
    }
    auto f = source_frames_->next(time);
    if (!f) return lk::err(f.error());
    return static_cast<const std::uint8_t*>(*f);
}

void VideoCheck::run() {
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag = true; }
    } done{done_};
    auto fail = [&](const std::string& why) {
        error_ = why;
        if (on_failure_ && !stopped_) on_failure_(why);
    };
    // each frame's rows are turned into RGB as they are measured, a band at a time while they are in the cache
    auto rows_of = [](const std::uint8_t* frame, const DecodedVideo& video) {
        const FrameLayout& l = video.layout;
        return PictureRows{l.width, l.height, 3, [frame, &video](int y, std::uint8_t* room) {
                               const FrameLayout& layout = video.layout;
                               if (layout.rgb()) return frame + static_cast<std::size_t>(layout.width) * 3 * y;
                               frame_row_to_rgb(frame, layout, video.colour, video.interlaced, y, room);
                               return static_cast<const std::uint8_t*>(room);
                           }};
    };
    std::int64_t offset = 0;
    for (long long n = 0;; ++n) {
        FrameTime time_a, time_b;
        auto fb = written_frames_->next(time_b);
        if (!fb) return fail(fb.error());
        if (!*fb) break;  // the written video has ended: the caller compares the counts
        auto fa = next_source(n, time_a);
        if (!fa) return fail(fa.error());
        if (!*fa) return fail("The protected video came out with more frames than the original.");
        // the written video may start later as a whole (a sound that starts early), never frame by frame
        const std::int64_t shift = time_b.pts_ns - time_a.pts_ns;
        if (n == 0) offset = shift;
        if (std::llabs(shift - offset) > kTimeSlackNs)
            return fail("The protected video came out with frames at other times than the original's.");
        metrics_.add(compare_pictures(rows_of(*fa, source_info_), rows_of(*fb, written_info_)));
        compared_.store(n + 1);
    }
    // the encoder's own copy must decode without a word
    auto fault = written_->finish();
    if (!fault) return fail(fault.error());
    if (!fault->empty()) return fail("The video is damaged or incomplete (" + *fault + ").");
    // the source's own reader, if any, is ended by the destructor; the written video decides the count
}

lk::Result<CheckedVideo> VideoCheck::finish() {
    if (thread_.joinable()) thread_.join();
    if (stopped_ && error_.empty()) return lk::err("checking was stopped");
    if (!error_.empty()) return lk::err(error_);
    return CheckedVideo{metrics_.json(), compared_.load()};
}

}  // namespace lke
