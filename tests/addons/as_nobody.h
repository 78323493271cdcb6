#pragma once
// Runs a step as the unprivileged nobody account, for the failures that only
// such a user meets (folders it may not list or change). The step runs in a
// forked child, which drops root and hands back the step's text.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

inline constexpr uid_t nobody_id = 65534;

inline bool can_act_as_nobody() { return geteuid() == 0; }

inline std::string as_nobody(const std::function<std::string()>& step) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string text = "could not drop privileges";
        if (setgid(nobody_id) == 0 && setuid(nobody_id) == 0) text = step();
        (void)!write(fds[1], text.data(), text.size());
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return text;
}

// Makes the tree nobody's, and its top reachable for nobody.
inline void give_to_nobody(const std::filesystem::path& root) {
    chmod(root.c_str(), 0755);
    for (auto it = std::filesystem::recursive_directory_iterator(root);
         it != std::filesystem::recursive_directory_iterator(); ++it)
        (void)!lchown(it->path().c_str(), nobody_id, nobody_id);
}
