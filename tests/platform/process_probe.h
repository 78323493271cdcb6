#pragma once
// What tests ask of processes by pid: alive (a zombie counts as dead), and
// waiting until one is gone.

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

inline bool process_alive(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    // Read with plain calls: the process may end mid-read, and a stream would
    // throw on the ESRCH that the read then gives.
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0) return false;
    const std::string all(buffer, static_cast<std::size_t>(n));
    auto close = all.rfind(')');
    if (close == std::string::npos || close + 2 >= all.size()) return false;
    char state = all[close + 2];
    return state != 'Z' && state != 'X';
}

// True once the process is gone; false when it is still alive after `timeout`.
inline bool gone_within(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (process_alive(pid)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits for a file that a child writes and reads the number in it.
inline std::optional<long> read_number_file(const std::string& path,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::ifstream in(path);
        std::string text;
        if (in && std::getline(in, text) && !text.empty()) {
            try {
                return std::stol(text);
            } catch (...) {
            }
        }
        if (std::chrono::steady_clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
