#include "platform/line_reader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/readable.h"

// Feeds `data` through a pipe from another thread, in chunks of `chunk` bytes.
static std::vector<std::string> lines_of(const std::string& data, std::size_t chunk = 4096) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {"pipe failed"};
    std::thread writer([fd = fds[1], &data, chunk] {
        for (std::size_t at = 0; at < data.size();) {
            ssize_t n = ::write(fd, data.data() + at, std::min(chunk, data.size() - at));
            if (n <= 0) break;
            at += n;
        }
        ::close(fd);
    });
    std::vector<std::string> lines;
    lk::read_lines(lk::UniqueFd(fds[0]), [&](std::string_view l) { lines.emplace_back(l); });
    writer.join();
    return lines;
}

TEST(ReadLines, SplitsAtLineFeedsOnly) {
    using Lines = std::vector<std::string>;
    struct Case {
        std::string data;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a\r", "b\r"}},   // the carriage return stays
        {"a\nlast", {"a", "last"}},       // no line feed at the end
        {"\n\nx\n", {"", "", "x"}},
        {"one\rtwo\n", {"one\rtwo"}},
    };
    for (const auto& c : cases) EXPECT_EQ(lines_of(c.data), c.lines) << c.data;
}

TEST(ReadLines, LinesLongerThanTheBufferAndSplitAcrossReads) {
    const std::string big(100000, 'x');
    std::string data = "short\n" + big + "\nend";
    for (std::size_t chunk : {1ul, 7ul, 8192ul, 65536ul}) {
        auto lines = lines_of(data, chunk);
        ASSERT_EQ(lines.size(), 3u) << chunk;
        EXPECT_EQ(lines[0], "short");
        EXPECT_EQ(lines[1], big);
        EXPECT_EQ(lines[2], "end");
    }
}

// A writer that never closes its end: once `stop` is readable, what was written
// is still read, and the reading ends without waiting for the end of the stream.
TEST(ReadLines, StopEndsTheReadingAfterWhatIsAlreadyThere) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    int stop[2];
    ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
    const std::string written = "one\ntwo\nthree without end";
    ASSERT_EQ(::write(fds[1], written.data(), written.size()), static_cast<ssize_t>(written.size()));
    std::vector<std::string> lines;
    bool stopped = false;
    std::thread caller([&] { ASSERT_EQ(::write(stop[1], "x", 1), 1); });
    lk::read_lines(
        lk::UniqueFd(fds[0]), [&](std::string_view l) { lines.emplace_back(l); }, stop[0],
        [&] { stopped = true; });
    caller.join();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three without end"}));
    ::close(fds[1]);
    ::close(stop[0]);
    ::close(stop[1]);
}

// A writer faster than its reader keeps the stream readable for ever: the stop
// must still be heard.
TEST(WaitReadable, TheStopWinsOverAStreamThatIsReadableToo) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    int stop[2];
    ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);
    ASSERT_EQ(::write(fds[1], "data\n", 5), 5);
    EXPECT_TRUE(lk::wait_readable(fds[0], stop[0]));
    EXPECT_TRUE(lk::wait_readable(fds[0], -1));
    ASSERT_EQ(::write(stop[1], "x", 1), 1);
    EXPECT_FALSE(lk::wait_readable(fds[0], stop[0]));
    EXPECT_EQ(lk::bytes_waiting(fds[0]), 5u);
    for (int fd : {fds[0], fds[1], stop[0], stop[1]}) ::close(fd);
}
