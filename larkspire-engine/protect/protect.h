#pragma once
// One protect run: check the settings against the file, protect it with the
// chosen methods, write the result (and a thumbnail) into the out folder and
// measure it.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/media_kind.h"
#include "media/video_probe.h"
#include "methods/texture.h"
#include "protocol/event_lines.h"
#include "protocol/job_settings.h"
#include "protect/output_stage.h"

namespace lke {

struct ProtectOutcome {
    std::string output;  // "protected." + extension
    nlohmann::json metrics = nlohmann::json::object();
    std::vector<std::string> warnings;
};

lk::Result<ProtectOutcome> protect_file(const JobSettings& settings, const std::filesystem::path& input,
                                        const std::filesystem::path& out_dir, Progress& progress);

// The per-kind steps; each writes its files through the stage and leaves the commit to protect_file.
// input: what is read (see InputFile); name: the file as the user named it.
lk::Result<ProtectOutcome> protect_picture(const JobSettings& settings, const std::filesystem::path& input,
                                           const std::filesystem::path& name, Container container,
                                           OutputStage& stage, Progress& progress);
// streams: what ffprobe already found in the input, if it was asked (else it is asked here).
lk::Result<ProtectOutcome> protect_sound(const JobSettings& settings, const std::filesystem::path& input,
                                         Container container, const std::optional<VideoInfo>& streams,
                                         OutputStage& stage, Progress& progress);
lk::Result<ProtectOutcome> protect_video(const JobSettings& settings, const std::filesystem::path& input,
                                         Container container, const std::optional<VideoInfo>& streams,
                                         OutputStage& stage, Progress& progress);

// The texture layers that the settings ask for (glaze, nightshade), each with its ε.
std::vector<TextureLayer> texture_layers(const JobSettings& settings);

// The warning that comes with every lossy output.
std::string lossy_warning(const std::string& format_name);

}  // namespace lke
