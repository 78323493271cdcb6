#pragma once
// A folder held by another program the way the installer script holds its
// scratch folder (see folder_claim.h), until the returned group is ended.

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/process.h"

inline std::shared_ptr<lk::KillOnClose> hold_folder_elsewhere(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    const std::filesystem::path ready = folder.string() + ".ready";
    // `touch` gets no copy of the locked descriptor: a killed group may still hold
    // it in a dying helper after the leader is reaped, and the folder would look held.
    auto child = lk::spawn_hidden(lk::Command(
        "/bin/sh", {"-c", "exec 9>>\"$1/.claim\" && flock -n 9 && touch \"$2\" 9>&- && exec sleep 1000", "sh",
                    folder.string(), ready.string()}));
    if (!child) return nullptr;
    for (int i = 0; i < 5000 && !std::filesystem::exists(ready); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::filesystem::remove(ready);
    return child->group;
}
