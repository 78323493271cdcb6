/*
 * Protects one still picture: it is loaded, textured into a second image of the same shape, saved,
 * reduced to a thumbnail and compared with the original. The target chosen from the format setting
 * and the input's container decides how the file is saved and also how it is measured. Both files
 * go through the caller's stage, so an error returned here leaves them uncommitted.
 */
#include <algorithm>

#include "media/picture_files.h"
#include "media/thumbnail.h"
#include "methods/texture.h"
#include "protect/metrics.h"
#include "protect/protect.h"

namespace lke {

namespace {

struct PictureTarget {
    PictureFormat format;
    std::string extension;
    Container container;
    bool lossy;
    const char* name;
};

// The first match wins: a PNG input stays PNG even when lossless output was not asked for. A JPEG
// named photo.jpeg keeps "jpeg", and any other name gives "jpg". The remaining containers become
// WebP, lossless only if the source was.
PictureTarget target_for(OutputFormat format, Container input, bool lossless_source, const std::filesystem::path& path) {
    if (format == OutputFormat::Lossless || input == Container::Png)
        return {PictureFormat::Png, "png", Container::Png, false, "PNG"};
    if (input == Container::Jpeg) {
        std::string ext = lower_extension(path) == "jpeg" ? "jpeg" : "jpg";
        return {PictureFormat::Jpeg, ext, Container::Jpeg, true, "JPEG"};
    }
    if (lossless_source) return {PictureFormat::WebpLossless, "webp", Container::Webp, false, "WebP"};
    return {PictureFormat::WebpLossy, "webp", Container::Webp, true, "WebP"};
}

}  // namespace

lk::Result<ProtectOutcome> protect_picture(const JobSettings& settings, const std::filesystem::path& input,
                                           const std::filesystem::path& name, Container container,
                                           OutputStage& stage, Progress& progress) {
    progress.report(1, "Reading the picture");
    auto loaded = load_picture(input, container);
    if (!loaded) return lk::err(loaded.error());
    const Image& original = loaded->image;
    ProtectOutcome outcome;
    outcome.warnings = loaded->warnings;

    progress.report(10, "Adding the protection");
    Texture texture = Texture::build(texture_layers(settings), settings.target);
    Image protected_image(original.width, original.height, original.channels);
    protected_image.icc = original.icc;
    texture.apply(original.view(), protected_image.mutable_view());

    PictureTarget target = target_for(settings.format, container, loaded->lossless_source, name);
    if (target.lossy) outcome.warnings.push_back(lossy_warning(target.name));
    // Only the metadata is moved out; original still refers to the image inside loaded, which the
    // comparison needs.
    PictureMetadata metadata = std::move(loaded->metadata);
    fit_metadata(metadata, target.format);
    // Asked after the metadata was fitted to the target format, so the warnings reflect that step
    // too.
    std::vector<std::string> left_out = metadata_warnings(metadata);
    outcome.warnings.insert(outcome.warnings.end(), left_out.begin(), left_out.end());
    outcome.output = "protected." + target.extension;
    std::filesystem::path output = stage.stage(outcome.output);
    ProgressSpan writing(progress, 20, 75, "Writing the protected file");
    writing.at(0);
    if (auto s = save_picture(output, protected_image, target.format, metadata, [&](double f) { writing.at(f); }); !s)
        return lk::err("The protected picture could not be written: " + s.error());

    progress.report(76, "Making the thumbnail");
    // Must come before the check, because the lossy branch empties protected_image.
    if (auto s = write_thumbnail(stage.stage("thumb.jpg"), protected_image.view()); !s)
        return lk::err("The thumbnail could not be written: " + s.error());

    progress.report(80, "Checking the result");
    PictureComparison c;
    if (target.lossy) {
        // a lossy file is measured as it reads back
        protected_image = Image();
        auto written = load_picture(output, target.container);
        if (!written) return lk::err("The protected picture could not be read back: " + written.error());
        // compare_pictures measures just the common area when sizes differ, so a cropped result
        // would otherwise still get figures.
        if (written->image.width != original.width || written->image.height != original.height)
            return lk::err("The protected picture came out in the wrong size.");
        c = compare_pictures(original.view(), written->image.view());
    } else {
        // a lossless file holds exactly the values written
        c = compare_pictures(original.view(), protected_image.view());
        // linf is the largest change of any colour value: with a max_step of 8, a single value
        // moved by 9 fails the run.
        if (c.linf > texture.max_step())
            return lk::err("The protected picture failed its check: a value moved further than the intensity allows.");
    }
    outcome.metrics = picture_metrics(c);
    return outcome;
}

}  // namespace lke
