#include "protect/video_check.h"

#include <cmath>

namespace lke {

namespace {

// Frames keep their times to the millisecond at least (MKV counts in milliseconds).
constexpr std::int64_t kTimeSlackNs = 1000000;

}  // namespace

lk::Result<std::unique_ptr<VideoCheck>> VideoCheck::start(const FrameSource& source, const VideoInfo& info,
                                                          const FrameSource& written, int written_width,
                                                          int written_height, const VideoColour& written_colour,
                                                          std::function<void(const std::string&)> on_failure) {
    std::unique_ptr<VideoCheck> c(new VideoCheck());
    c->info_ = info;
    c->written_width_ = written_width;
    c->written_height_ = written_height;
    c->on_failure_ = std::move(on_failure);
    auto a = FrameReader::open(source, info.width, info.height, info.colour);
    if (!a) return lk::err(a.error());
    auto b = FrameReader::open(written, written_width, written_height, written_colour);
    if (!b) return lk::err(b.error());
    c->source_ = std::move(*a);
    c->written_ = std::move(*b);
    c->source_frames_ = std::make_unique<FramePrefetch>(*c->source_, info.frame_bytes(), 2);
    c->written_frames_ =
        std::make_unique<FramePrefetch>(*c->written_, static_cast<std::size_t>(written_width) * written_height * 3, 2);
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
    source_->stop();
    written_->stop();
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
    std::int64_t offset = 0;
    for (long long n = 0;; ++n) {
        FrameTime time_a, time_b;
        auto fb = written_frames_->next(time_b);
        if (!fb) return fail(fb.error());
        auto fa = source_frames_->next(time_a);
        if (!fa) return fail(fa.error());
        if (!*fb) break;  // the written video has ended: the caller compares the counts
        if (!*fa) return fail("The protected video came out with more frames than the original.");
        // the written video may start later as a whole (a sound that starts early), never frame by frame
        const std::int64_t shift = time_b.pts_ns - time_a.pts_ns;
        if (n == 0) offset = shift;
        if (std::llabs(shift - offset) > kTimeSlackNs)
            return fail("The protected video came out with frames at other times than the original's.");
        ImageView va{*fa, info_.width, info_.height, 3, static_cast<std::size_t>(info_.width) * 3};
        ImageView vb{*fb, written_width_, written_height_, 3, static_cast<std::size_t>(written_width_) * 3};
        metrics_.add(compare_pictures(va, vb));
        compared_.store(n + 1);
    }
    if (auto s = written_->finish(); !s) return fail(s.error());
    // the source's reader is ended by its owner; the written video decides the count
}

lk::Result<CheckedVideo> VideoCheck::finish() {
    if (thread_.joinable()) thread_.join();
    if (stopped_ && error_.empty()) return lk::err("checking was stopped");
    if (!error_.empty()) return lk::err(error_);
    return CheckedVideo{metrics_.json(), compared_.load()};
}

}  // namespace lke
