/*
 * Runs one protect job: the settings are checked against the opened file, the step for its media
 * kind does the work, and the commit comes last. The step writes through a stage owned here, so a
 * return before the commit succeeds lets the stage's destructor delete what was written. The two
 * helpers turn settings into texture layers and word the lossy warning.
 */
#include "protect/protect.h"

#include <system_error>

#include "media/probe.h"
#include "methods/texture.h"

namespace lke {

// Layers keep the order of settings.methods; other methods add none, so the list can be empty.
std::vector<TextureLayer> texture_layers(const JobSettings& settings) {
    std::vector<TextureLayer> layers;
    for (Method m : settings.methods) {
        if (m == Method::Glaze) layers.push_back({Signature::Glaze, settings.eps(m)});
        if (m == Method::Nightshade) layers.push_back({Signature::Nightshade, settings.eps(m)});
    }
    return layers;
}

std::string lossy_warning(const std::string& format_name) {
    return "Saved as " + format_name +
           ": lossy re-compression weakens the protection. Choose Lossless output to keep all of it.";
}

lk::Result<ProtectOutcome> protect_file(const JobSettings& settings, const std::filesystem::path& input,
                                        const std::filesystem::path& out_dir, Progress& progress) {
    std::error_code ec;
    // With an error code passed in, a failed lookup counts as "not a directory" instead of
    // throwing.
    if (!std::filesystem::is_directory(out_dir, ec)) return lk::err("The output folder does not exist.");
    auto opened = InputFile::open(input);
    if (!opened) return lk::err(opened.error());
    // from here on everything reads the file that was checked, never the name again
    const std::filesystem::path& source = opened->path();
    auto kind = identify_media(*opened);
    if (!kind) return lk::err(kind.error());
    const MediaType type = kind->type;
    const Container container = kind->container;
    for (Method m : settings.methods)
        if (!method_fits(m, type)) return lk::err(wrong_media_text(m, type));
    if (settings.has(Method::Vanish) && settings.regions.empty())
        return lk::err("Text removal needs at least one marked area.");

    OutputStage stage(out_dir);
    // Only a placeholder, since the result needs a value before the switch assigns the real one.
    lk::Result<ProtectOutcome> outcome = lk::err("");
    switch (type) {
        case MediaType::Image: outcome = protect_picture(settings, source, input, container, stage, progress); break;
        case MediaType::Audio: outcome = protect_sound(settings, source, container, kind->streams, stage, progress); break;
        case MediaType::Video: outcome = protect_video(settings, source, container, kind->streams, stage, progress); break;
    }
    if (!outcome) return outcome;
    // A failed rename turns a finished run into an error, so "Done" is reported only after this.
    if (auto s = stage.commit(); !s) return lk::err(s.error());
    progress.report(100, "Done");
    return outcome;
}

}  // namespace lke
