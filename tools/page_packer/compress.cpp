/*
 * Compresses a list of buffers with Brotli on several threads and returns the streams in input
 * order. The workers share an atomic counter over a list sorted by size, and each writes to the
 * result slot of the input it took, so no lock is needed. One failed input fails the whole call,
 * after all threads have been joined.
 */
#include "tools/page_packer/compress.h"

#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <thread>

namespace packer {

namespace {

std::optional<std::string> compress(std::string_view input, int quality) {
    // size goes in as the buffer's capacity and comes back as the stream's length, hence the
    // resize below. A bound of 0 means that it does not fit in size_t.
    std::size_t size = BrotliEncoderMaxCompressedSize(input.size());
    if (size == 0) return std::nullopt;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(quality, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, input.size(),
                               reinterpret_cast<const std::uint8_t*>(input.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        return std::nullopt;
    out.resize(size);
    return out;
}

}  // namespace

lk::Result<std::vector<std::string>> compress_all(const std::vector<std::string_view>& inputs, int quality) {
    std::vector<std::optional<std::string>> results(inputs.size());
    // the largest files first, so no thread is left with a big one at the end
    std::vector<std::size_t> order(inputs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return inputs[a].size() > inputs[b].size(); });

    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // next++ gives each position to exactly one thread, and a thread stops at its first
        // position past the end.
        for (std::size_t k; (k = next++) < order.size();) results[order[k]] = compress(inputs[order[k]], quality);
    };
    // hardware_concurrency may return 0, and more threads than inputs would be idle. The upper
    // bound is 1 for an empty list because clamp needs it to be no less than the lower one.
    const std::size_t count = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, inputs.size() ? inputs.size() : 1);
    std::vector<std::thread> threads;
    // Counting starts at 1 because the calling thread works too: a count of 8 starts seven
    // threads.
    for (std::size_t t = 1; t < count; ++t) threads.emplace_back(work);
    work();
    for (auto& t : threads) t.join();

    std::vector<std::string> streams;
    streams.reserve(results.size());
    for (auto& r : results) {
        if (!r) return lk::err("brotli could not compress a file");
        streams.push_back(std::move(*r));
    }
    return streams;
}

}  // namespace packer
