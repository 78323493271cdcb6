// The trivial engine the runner benchmark drives: prints LK_BENCH_LINES progress
// lines (none when unset), writes protected.png into --out and prints done.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Output is gathered in memory and written in large pieces: main appends lines, passes the chunk
// to write_all once it exceeds 65,536 bytes, and sends the rest together with the done line. The
// picture is closed before done is printed, so a reader that sees done finds the file complete.
std::string progress_line(long i) {
    return "{\"event\":\"progress\",\"progress\":" + std::to_string(i % 101) + ",\"message\":\"step " +
           std::to_string(i) + " of the work\"}\n";
}

static void write_all(const std::string& text) {
    // write may take only part of the bytes, so the loop advances by n until none are left.
    for (std::size_t at = 0; at < text.size();) {
        ssize_t n = ::write(1, text.data() + at, text.size() - at);
        if (n <= 0) std::exit(3);
        at += n;
    }
}

int main(int argc, char** argv) {
    const char* out = nullptr;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--out") == 0) out = argv[i + 1];
    const char* lines = std::getenv("LK_BENCH_LINES");
    std::string chunk;
    for (long i = 0, n = lines ? std::atol(lines) : 0; i < n; ++i) {
        chunk += progress_line(i);
        if (chunk.size() > 65536) {
            write_all(chunk);
            chunk.clear();
        }
    }
    if (out) {
        std::string path = std::string(out) + "/protected.png";
        FILE* f = std::fopen(path.c_str(), "w");
        if (!f) return 2;
        std::fputs("protected", f);
        std::fclose(f);
    }
    chunk += "{\"event\":\"done\",\"output\":\"protected.png\"}\n";
    write_all(chunk);
    return 0;
}
