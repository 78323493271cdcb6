/*
 * Turns the source's stream list into ffmpeg arguments that carry its other streams and its tags
 * next to the newly encoded picture, and into warnings for what is left out. One pass over the
 * streams maps each that the output can hold, choosing between copying and encoding by the source
 * and output containers. Output streams are addressed by type and number, so the counters must
 * follow the order of the -map options. The picture itself is mapped elsewhere, and these options
 * have to come after that mapping and before the output's name.
 */
#include "media/video_streams.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "media/tags.h"
#include "util/text.h"

namespace lke {

namespace {

bool is_text_subtitle(const std::string& codec) {
    return one_of(codec, {"subrip", "srt", "ass", "ssa", "webvtt", "mov_text", "text"});
}

// Sound codecs MP4 holds as they are.
bool mp4_takes_sound(const std::string& codec) { return one_of(codec, {"aac", "mp3", "ac3", "eac3", "alac"}); }

std::string sound_codec(bool lossless, int channels) {
    if (lossless) return channels > 8 ? "pcm_s32le" : "flac";  // FLAC holds at most 8 channels
    return "aac";
}

// The options name one output track, so tracks beside it can be copied. An unknown channel count
// of 0 is budgeted as one channel; 6 channels get 6 * 96000 = 576000 bits per second.
void encode_sound(std::vector<std::string>& args, int out, bool lossless, int channels) {
    std::string n = std::to_string(out);
    args.insert(args.end(), {"-c:a:" + n, sound_codec(lossless, channels)});
    if (!lossless) args.insert(args.end(), {"-b:a:" + n, std::to_string(kAacBitsPerChannel * std::max(1, channels))});
}

// Names a left-out track for a warning. A title that is present but empty leads straight to the
// codec name; handler_name is tried only when there is no title at all.
std::string track_name(const StreamInfo& s) {
    auto it = s.tags.find("title");
    if (it == s.tags.end()) it = s.tags.find("handler_name");
    if (it != s.tags.end() && it->is_string() && !it->get<std::string>().empty()) return "\"" + it->get<std::string>() + "\"";
    return s.codec.empty() ? "of an unknown kind" : s.codec;
}

}  // namespace

StreamPlan plan_streams(const VideoInfo& src, Container source_container, const StreamChoice& choice) {
    StreamPlan plan;
    auto& a = plan.args;
    const std::string S = std::to_string(choice.source_input);
    const bool from_mkv = source_container == Container::Matroska;
    const bool mkv = choice.lossless;
    // naming one stream's tags turns off ffmpeg's own copying of every stream's: each is named
    auto map = [&](const StreamInfo& s, const std::string& out) {
        // The source side uses the index in the file, the output side the number within its type.
        // With source input 2, stream 3 and out "a:1" this gives -map 2:3 -map_metadata:s:a:1
        // 2:s:3.
        a.insert(a.end(), {"-map", S + ":" + std::to_string(s.index), "-map_metadata:s:" + out,
                           S + ":s:" + std::to_string(s.index)});
    };
    // Output video 0 is the encoded picture, so covers count from 1.
    int video_out = 1, audio_out = 0, sub_out = 0, attachment_out = 0;
    std::vector<std::string> left_subs, left_data;
    int left_fonts = 0;

    // the picture's own tags come with it
    a.insert(a.end(), {"-map_metadata:s:v:0", S + ":s:" + std::to_string(src.video_index)});
    int seen_video = 0;
    for (const StreamInfo& s : src.streams) seen_video += s.type == "video" && !s.cover;

    // Moving pictures match no branch below, so none is mapped from the source here.
    for (const StreamInfo& s : src.streams) {
        if (s.type == "video" && s.cover) {
            // a cover copies as it is into either kind
            std::string n = std::to_string(video_out++);
            map(s, "v:" + n);
            a.insert(a.end(), {"-c:v:" + n, "copy", "-disposition:v:" + n, "attached_pic"});
        } else if (s.type == "audio") {
            std::string n = std::to_string(audio_out);
            const auto& cloaked = choice.protected_sounds;
            // Every sound track is mapped, one way or the other, so audio_out is also the track's
            // place among the source's sound streams, which is what protected_sounds lists.
            auto at = std::find(cloaked.begin(), cloaked.end(), audio_out);
            if (at != cloaked.end()) {
                // Input 0 is the picture. With protected_sounds {0, 2}, the third sound track is
                // found at position 1 and read from input 2.
                std::string input = std::to_string(1 + (at - cloaked.begin()));
                a.insert(a.end(), {"-map", input + ":a:0", "-map_metadata:s:a:" + n, S + ":s:" + std::to_string(s.index)});
                // Raw samples carry no default flag, so it is set again from the source's track.
                if (s.is_default) a.insert(a.end(), {"-disposition:a:" + n, "default"});
                encode_sound(a, audio_out, mkv, s.channels);
            } else {
                map(s, "a:" + n);
                // MKV copies what an MKV holds; from MP4 the sound is decoded into FLAC,
                // which also keeps its start exactly where the picture's is
                bool copy = mkv ? from_mkv : mp4_takes_sound(s.codec);
                if (copy) a.insert(a.end(), {"-c:a:" + n, "copy"});
                else encode_sound(a, audio_out, mkv, s.channels);
            }
            ++audio_out;
        } else if (s.type == "subtitle") {
            std::string n = std::to_string(sub_out);
            if (is_text_subtitle(s.codec)) {
                map(s, "s:" + n);
                // Matroska has no mov_text, so that becomes SRT; other text from an MKV is copied,
                // which keeps ASS styling.
                std::string codec = mkv ? (from_mkv && s.codec != "mov_text" ? "copy" : "srt") : "mov_text";
                a.insert(a.end(), {"-c:s:" + n, codec});
                ++sub_out;
            } else if (mkv && from_mkv) {
                map(s, "s:" + n);
                a.insert(a.end(), {"-c:s:" + n, "copy"});
                ++sub_out;
            } else {
                // sub_out stays as it is here, so the next subtitle kept still gets the right
                // number.
                left_subs.push_back(track_name(s));
            }
        } else if (s.type == "attachment") {
            if (mkv && from_mkv) map(s, "t:" + std::to_string(attachment_out++));
            else ++left_fonts;
        } else if (s.type == "data") {
            // MP4 keeps chapters in a text track of its own, made anew from the chapters
            if (!(s.codec == "bin_data" && src.chapters > 0)) left_data.push_back(track_name(s));
        }
    }
    // a second moving picture would carry the same scenes unprotected
    if (seen_video > 1)
        plan.warnings.push_back("The video had " + std::to_string(seen_video) +
                                " picture tracks; only the first was protected and kept.");

    a.insert(a.end(), {"-map_metadata", S});
    bool located = false;
    for (auto& [key, value] : src.tags.items())
        if (is_location_tag(key)) {
            // An empty value makes ffmpeg drop the key from the tags copied by -map_metadata.
            a.insert(a.end(), {"-metadata", key + "="});
            located = true;
        }
    if (located) plan.warnings.push_back(kLocationWarning);

    const std::string kind = mkv ? "MKV" : "MP4";
    if (!left_subs.empty())
        plan.warnings.push_back("Picture subtitles (" + listed(left_subs) + ") were left out: " + kind +
                                " output holds them only from an MKV source." );
    if (left_fonts)
        plan.warnings.push_back("The video's attached files (" + std::to_string(left_fonts) + ", such as subtitle fonts) were left out: only MKV holds them.");
    if (!left_data.empty()) plan.warnings.push_back("The video's data tracks (" + listed(left_data) + ") were left out.");
    return plan;
}

}  // namespace lke
