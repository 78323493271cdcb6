/*
 * Writes an 8-bit PNG to a file descriptor, compressing on several threads while the calling
 * thread writes. The picture is cut into bands of rows; each is filtered and deflated on its own,
 * and the writer puts them out in order as IDAT chunks that read as one zlib stream. The two sides
 * share the bands, the ready flags, the count written and a stop flag, under one mutex and
 * condition variable. The header and metadata chunks go out before the compressing thread starts.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <zlib.h>

#include "media/png_io.h"
#include "platform/system_error.h"
#include "platform/fd_io.h"
#include "platform/parallel_loops.h"

namespace lke {

namespace {

// Rows per band: about a megabyte of pixels, so a band is worth a core. It
// depends only on the picture's width, so the same picture always gives the same file.
constexpr std::size_t kBandBytes = 1 << 20;

// High byte first, as both PNG fields and zlib's closing checksum need it: 800 (0x320) becomes 00
// 00 03 20.
void put32(std::string& out, std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
}

void put_chunk(std::string& out, const char* type, std::string_view data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    // The length counts the data alone, while the CRC covers the four type letters and the data,
    // so the CRC starts here, after the length.
    std::size_t start = out.size();
    out.append(type, 4);
    out.append(data);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
    put32(out, static_cast<std::uint32_t>(crc));
}

// Predicts with whichever of left (a), above (b) and above left (c) lies nearest a + b - c. Ties
// must go to a, then b, then c, because a decoder repeats the same choice. With 10, 20 and 15 the
// target is 15, the distances are 5, 5 and 0, and c is taken.
std::uint8_t paeth(int a, int b, int c) {
    int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

std::uint64_t abs_sum(const std::uint8_t* t, std::size_t n) {
    std::uint64_t sum = 0;
    // A byte is weighed as a signed difference: 255 stands for -1 and counts as 1.
    for (std::size_t i = 0; i < n; ++i) sum += t[i] < 128 ? t[i] : 256 - t[i];
    return sum;
}

// Filters one row the way libpng chooses by default: the filter whose output
// has the smallest sum of absolute (signed) values.
void filter_row(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, int bpp,
                std::array<std::vector<std::uint8_t>, 5>& trial, std::uint8_t* out) {
    const std::size_t b = static_cast<std::size_t>(bpp);
    std::uint8_t *none = trial[0].data(), *sub = trial[1].data(), *up = trial[2].data(), *avg = trial[3].data(),
                 *pae = trial[4].data();
    std::memcpy(none, row, n);
    for (std::size_t i = 0; i < std::min(b, n); ++i) sub[i] = row[i];
    // Differences wrap modulo 256 and the decoder adds them back the same way: 5 after 250 is
    // stored as 11, and 250 + 11 wraps to 5 again.
    for (std::size_t i = b; i < n; ++i) sub[i] = static_cast<std::uint8_t>(row[i] - row[i - b]);
    if (prev) {
        for (std::size_t i = 0; i < n; ++i) up[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
        // The first pixel has no left neighbour, which counts as 0: Average is left with half the
        // byte above, and Paeth comes down to that byte itself.
        for (std::size_t i = 0; i < std::min(b, n); ++i) {
            avg[i] = static_cast<std::uint8_t>(row[i] - (prev[i] >> 1));
            pae[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
        }
        for (std::size_t i = b; i < n; ++i) {
            avg[i] = static_cast<std::uint8_t>(row[i] - ((row[i - b] + prev[i]) >> 1));
            pae[i] = static_cast<std::uint8_t>(row[i] - paeth(row[i - b], prev[i], prev[i - b]));
        }
    } else {
        // without a row above, Up is None, Average halves the left value and Paeth is Sub
        std::memcpy(up, row, n);
        for (std::size_t i = 0; i < std::min(b, n); ++i) avg[i] = row[i];
        for (std::size_t i = b; i < n; ++i) avg[i] = static_cast<std::uint8_t>(row[i] - (row[i - b] >> 1));
        std::memcpy(pae, sub, n);
    }
    std::uint64_t best_sum = ~0ull;
    int best = 0;
    for (int f = 0; f < 5; ++f) {
        std::uint64_t sum = abs_sum(trial[f].data(), n);
        // The strict comparison keeps the lowest filter number on a tie, so a row of zeros stays
        // with None.
        if (sum < best_sum) best_sum = sum, best = f;
    }
    out[0] = static_cast<std::uint8_t>(best);
    std::memcpy(out + 1, trial[best].data(), n);
}

struct Band {
    std::string compressed;
    uLong adler = 1;
    std::size_t raw_bytes = 0;
    std::string error;
};

// The row above comes from the image itself, not from another band's output, so bands can be done
// in any order and a band's first row still has its real neighbour.
void compress_band(const ImageView& image, int y0, int y1, bool last, int level, Band& band) {
    const std::size_t row_bytes = static_cast<std::size_t>(image.width) * image.channels;
    std::vector<std::uint8_t> filtered((row_bytes + 1) * (y1 - y0));
    std::array<std::vector<std::uint8_t>, 5> trial;
    for (auto& t : trial) t.resize(row_bytes);
    for (int y = y0; y < y1; ++y)
        filter_row(image.row(y), y > 0 ? image.row(y - 1) : nullptr, row_bytes, image.channels, trial,
                   filtered.data() + (row_bytes + 1) * (y - y0));
    band.raw_bytes = filtered.size();
    band.adler = adler32(1L, filtered.data(), static_cast<uInt>(filtered.size()));

    z_stream z{};
    // Negative window bits give raw deflate without zlib's header and trailer; write_png adds
    // those once around all the bands.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) {
        band.error = "out of memory";
        return;
    }
    z.next_in = filtered.data();
    z.avail_in = static_cast<uInt>(filtered.size());
    // every band but the last ends at a byte boundary without the final-block bit,
    // so the bands join into one deflate stream
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    Bytef chunk[1 << 16];
    int rc;
    do {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = deflate(&z, flush);
        band.compressed.append(reinterpret_cast<const char*>(chunk), sizeof chunk - z.avail_out);
    } while (rc == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
    // When a sync flush ends exactly on a full buffer, the loop makes one more call, which finds
    // nothing to do and answers Z_BUF_ERROR. That band is complete. The last band must reach
    // Z_STREAM_END instead.
    bool ok = last ? rc == Z_STREAM_END : rc == Z_OK || rc == Z_BUF_ERROR;
    deflateEnd(&z);
    if (!ok || z.avail_in != 0) band.error = "compression failed";
}

std::string chunk_type(const std::string& whole) { return whole.size() >= 8 ? whole.substr(4, 4) : std::string(); }

// An uncompressed international text: UTF-8 under a keyword.
std::string itxt(const std::string& keyword, const std::string& text) {
    std::string data = keyword;
    data.push_back('\0');
    data.append(2, '\0');  // not compressed
    data.append(2, '\0');  // no language, no translated keyword
    return data + text;
}

std::string header_chunks(const ImageView& image, const std::string& icc, const PictureMetadata& meta) {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put32(ihdr, static_cast<std::uint32_t>(image.width));
    put32(ihdr, static_cast<std::uint32_t>(image.height));
    // Indexed by channel count: 1 is grey, 2 grey with alpha, 3 RGB and 4 RGBA. write_png refuses
    // other counts before this is reached.
    static const std::uint8_t colour_type[] = {0, 0, 4, 2, 6};
    ihdr.push_back(8);  // bits per value
    ihdr.push_back(static_cast<char>(colour_type[image.channels]));
    ihdr.append(3, '\0');  // deflate, adaptive filtering, no interlace
    put_chunk(out, "IHDR", ihdr);
    if (!icc.empty()) {
        std::string iccp("ICC profile");
        iccp.push_back('\0');
        iccp.push_back('\0');  // deflate
        uLongf len = compressBound(icc.size());
        std::string packed(len, '\0');
        if (compress2(reinterpret_cast<Bytef*>(packed.data()), &len, reinterpret_cast<const Bytef*>(icc.data()),
                      icc.size(), 9) == Z_OK) {
            packed.resize(len);
            put_chunk(out, "iCCP", iccp + packed);
        }
    }
    bool density = false;
    for (const std::string& whole : meta.png_chunks) {
        std::string type = chunk_type(whole);
        // a profile stands for the standard colour space; PNG allows only one of them
        if (type == "sRGB" && !icc.empty()) continue;
        density = density || type == "pHYs";
        out += whole;
    }
    if (!density && meta.density_x > 0 && meta.density_y > 0) {
        // PNG counts pixels per metre
        auto per_metre = [&](int v) {
            // Unit 1 is per inch and 2 per centimetre: 72 per inch gives 72 / 0.0254 = 2834.6,
            // stored as 2835. Under other units the numbers pass unchanged.
            double f = meta.density_unit == 1 ? 1 / 0.0254 : meta.density_unit == 2 ? 100 : 1;
            return static_cast<std::uint32_t>(std::lround(v * f));
        };
        std::string phys;
        put32(phys, per_metre(meta.density_x));
        put32(phys, per_metre(meta.density_y));
        phys.push_back(meta.density_unit == 0 ? 0 : 1);
        put_chunk(out, "pHYs", phys);
    }
    if (!meta.exif.empty()) put_chunk(out, "eXIf", meta.exif);
    if (!meta.xmp.empty()) put_chunk(out, "iTXt", itxt("XML:com.adobe.xmp", meta.xmp));
    for (const std::string& c : meta.comments) put_chunk(out, "iTXt", itxt("Comment", c));
    return out;
}

}  // namespace

lk::Status write_png(int fd, const ImageView& image, const std::string& icc, const PictureMetadata& metadata,
                     const std::function<void(double)>& progress, PngWriteOptions options) {
    if (image.width <= 0 || image.height <= 0 || image.channels < 1 || image.channels > 4)
        return lk::err("nothing to write");
    const std::size_t row_bytes = static_cast<std::size_t>(image.width) * image.channels + 1;
    // A 1000-pixel RGB row takes 3001 bytes with its filter byte, so a band holds 349 rows and a
    // 1000-row picture makes 3 bands, the last of 302 rows. Very wide pictures still get 8 rows a
    // band.
    const int rows_per_band = static_cast<int>(std::max<std::size_t>(8, kBandBytes / row_bytes));
    const int count = (image.height + rows_per_band - 1) / rows_per_band;
    // bands compressed ahead of the writer: enough to keep every core busy, few
    // enough to bound the memory
    const int ahead = static_cast<int>(lk::ParallelLoops::shared().size()) * 2;

    std::string out = header_chunks(image, icc, metadata);
    if (!lk::write_all(fd, out.data(), out.size())) return lk::err(lk::last_os_error_text());

    std::vector<Band> bands(count);
    std::vector<char> ready(count, 0);
    std::mutex mutex;
    std::condition_variable changed;
    int written = 0;
    bool stop = false;
    // the pool compresses on its own thread while this one writes, band by band, in order
    std::thread compressor([&] {
        lk::ParallelLoops::shared().parallel_for(static_cast<std::size_t>(count), [&](std::size_t i) {
            int b = static_cast<int>(i);
            {
                std::unique_lock lock(mutex);
                // If ahead is 16, band 16 waits until band 0 is written. The stop flag also ends
                // the wait, so a failed write leaves no worker asleep.
                changed.wait(lock, [&] { return stop || b < written + ahead; });
                if (stop) return;
            }
            int y0 = b * rows_per_band, y1 = std::min(image.height, y0 + rows_per_band);
            // Compression runs outside the lock so that bands can overlap. The writer leaves
            // bands[i] alone until ready[i] is set under the mutex.
            compress_band(image, y0, y1, b == count - 1, options.level, bands[i]);
            std::lock_guard lock(mutex);
            ready[i] = 1;
            changed.notify_all();
        });
    });
    // Every return below goes through here: the workers use this function's locals by reference,
    // and destroying a std::thread that was not joined ends the program. Setting stop under the
    // mutex keeps a worker from missing the wake-up between its check and its sleep.
    auto finish = [&](lk::Status status) {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        compressor.join();
        return status;
    };

    uLong adler = 1;
    for (int b = 0; b < count; ++b) {
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return ready[b] != 0; });
        }
        Band& band = bands[b];
        if (!band.error.empty()) return finish(lk::err(band.error));
        // The checksum of the whole stream is built from the bands' own, which needs them in order
        // and the uncompressed length of each.
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.raw_bytes));
        std::string data;
        if (b == 0) data.append("\x78\x9c", 2);  // zlib header: deflate, 32K window
        data.append(band.compressed);
        if (b == count - 1) put32(data, static_cast<std::uint32_t>(adler));
        out.clear();
        put_chunk(out, "IDAT", data);
        if (b == count - 1) put_chunk(out, "IEND", "");
        // Frees the band's compressed bytes, already copied into out, so that finished bands do
        // not pile up in memory.
        band = Band();
        if (!lk::write_all(fd, out.data(), out.size())) return finish(lk::err(lk::last_os_error_text()));
        {
            std::lock_guard lock(mutex);
            written = b + 1;
        }
        changed.notify_all();
        if (progress) progress(static_cast<double>(b + 1) / count);
    }
    return finish(lk::success());
}

}  // namespace lke
