#pragma once
// Saving the engine's output into the user's output folder under a free name,
// never over an existing file, and placing the engine's thumbnail.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "shell/app.h"

namespace larkspire {

namespace fs = std::filesystem;

// The extension of an engine output name "protected.<ext>": 1 to 8 ASCII letters
// or digits, case kept; none for any other name.
std::optional<std::string> output_extension(std::string_view name);

// The bytes of a file stem as text: every sequence that is not valid UTF-8
// becomes U+FFFD.
std::string stem_text(std::string_view stem);
std::string default_stem();

// Moves the engine's file to "<stem>-protected.<ext>", else the first free
// "<stem>-protected (<n>).<ext>" for n = 2 to 9999, in the output folder. Where a
// name would be longer than the folder's file system takes, its stem is cut back
// to whole characters until it fits; a name that fits is kept whole. A name
// is reserved by creating it exclusively, then the file replaces the empty one;
// when the move fails (another file system) it is copied instead. On failure no
// file stays under the reserved name. Errors: the system's text, "the engine's
// output is not a regular file" (a link, a FIFO, a folder), or "too many files
// with this name" when all 9999 names are taken.
lk::Result<fs::path> save_output(const fs::path& engine_file, const fs::path& out_dir,
                                 const std::string& stem, const std::string& ext);

std::string save_error(const std::string& error);

// Copies the regular file `from` onto `to`, replacing it; on failure the copy's
// error text, and a half-written `to` is removed.
lk::Status copy_fallback(const fs::path& from, const fs::path& to);

// Moves thumb.jpg of the engine's out folder to thumbs/<job>.jpg in the cache
// folder (replacing one there), copying it when the move fails, and admits it for
// display. None when there is no thumbnail, it is no regular file, or it could
// not be placed.
std::optional<fs::path> place_thumbnail(shell::App& app, const fs::path& out, const fs::path& cache_dir,
                                        const std::string& job);

// Admits the file for display (a refusal is ignored) and gives the path back.
const fs::path& allow_asset(shell::App& app, const fs::path& path);

}  // namespace larkspire
