#pragma once
// Folders that a live owner holds. The owner keeps an exclusive lock on the file
// ".claim" inside for as long as it uses the folder; the lock belongs to the
// owner's open file, so it goes with the owner however it ends. Whoever tidies
// a shared parent (another instance of the program in a second session, say)
// removes only the folders that no owner holds. A shell script holds one with
// `command exec 9>>"$folder/.claim" && flock -n 9`.
//
// The shared parent is a folder of the program's own (the cache's `jobs`, the
// data folder's `c`), and everything here works on open folders without
// following a link: a removal reaches only what the program made there.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/unique_fd.h"

namespace lk {

namespace fs = std::filesystem;

inline constexpr std::string_view claim_file_name = ".claim";

// What a link in place of a folder of the program's own is renamed to: its
// name followed by this.
inline constexpr std::string_view moved_aside_suffix = ".moved-aside";

// A folder of the program's own, held open.
struct OwnFolder {
    fs::path path;
    UniqueFd fd;
};

// Opens `base`/`name`, `base` being a folder the program trusts (its path may
// hold links). With `make`, makes whichever of the two is missing. A link at
// `name` is never used, since removals in it would reach wherever it leads: it
// is renamed to `name` followed by moved_aside_suffix, its target left as it
// is, and (with `make`) a fresh folder takes its place. The error names the
// folder when it is no folder or a link that could not be moved.
Result<OwnFolder> open_own_folder(const fs::path& base, const std::string& name, bool make);

class FolderClaim {
public:
    // `dir` is the folder `name` of `parent`, all held open; `lock` its locked claim file.
    FolderClaim(fs::path folder, UniqueFd parent, std::string name, UniqueFd dir, UniqueFd lock)
        : folder_(std::move(folder)), parent_(std::move(parent)), name_(std::move(name)), dir_(std::move(dir)),
          lock_(std::move(lock)) {}
    FolderClaim(FolderClaim&&) = default;
    FolderClaim& operator=(FolderClaim&&) = default;

    const fs::path& path() const { return folder_; }
    // Removes everything in the folder but its claim file; failures are ignored.
    void remove_contents();
    // Removes the folder with everything in it while still holding it, then lets go.
    void remove();

private:
    fs::path folder_;
    UniqueFd parent_;
    std::string name_;
    UniqueFd dir_;
    UniqueFd lock_;
};

// Makes the folder `name` in `parent` when missing and holds it. A link there is
// not followed: it fails with the system's text, as does everything else;
// "Resource temporarily unavailable" when another owner holds the folder.
Result<FolderClaim> claim_folder(const OwnFolder& parent, const std::string& name);

// Which names the program gives the folders it makes in a shared parent.
using NameRule = bool (*)(std::string_view name);

// Removes every folder directly in `parent` that no owner holds and whose name
// `ours` accepts, or is such a name followed by ".removing" (what a tidy that
// stopped half-way left). Links, files and every other name are left alone.
// Failures are ignored.
void remove_unclaimed_folders(const OwnFolder& parent, NameRule ours);

}  // namespace lk
