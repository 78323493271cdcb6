#pragma once
// Folders that a live owner holds. The owner keeps an exclusive lock on the file
// ".claim" inside for as long as it uses the folder; the lock belongs to the
// owner's open file, so it goes with the owner however it ends. Whoever tidies
// a shared parent (another instance of the program in a second session, say)
// removes only the folders that no owner holds. A shell script holds one with
// `command exec 9>>"$folder/.claim" && flock -n 9`.

#include <filesystem>
#include <string_view>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace lk {

namespace fs = std::filesystem;

inline constexpr std::string_view claim_file_name = ".claim";

class FolderClaim {
public:
    FolderClaim(fs::path folder, UniqueFd lock) : folder_(std::move(folder)), lock_(std::move(lock)) {}
    FolderClaim(FolderClaim&&) = default;
    FolderClaim& operator=(FolderClaim&&) = default;

    const fs::path& path() const { return folder_; }
    // Removes the folder with everything in it while still holding it, then lets go.
    void remove();

private:
    fs::path folder_;
    UniqueFd lock_;
};

// Makes the folder (and its parents) when missing and holds it. Fails with the
// system's text; "Resource temporarily unavailable" when another owner holds it.
Result<FolderClaim> claim_folder(const fs::path& folder);

// Removes every folder directly in `parent` whose name starts with `prefix` and
// that no owner holds; links and files are left alone. Failures are ignored.
void remove_unclaimed_folders(const fs::path& parent, std::string_view prefix = "");

}  // namespace lk
