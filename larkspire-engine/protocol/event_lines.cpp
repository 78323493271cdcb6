/*
 * Builds the engine's output lines as JSON and decides which progress reports are worth printing.
 * A step's fraction is scaled by its span into a percent of the whole bar, passes the filter that
 * remembers the last line sent, and then reaches the sink.
 */
#include "protocol/event_lines.h"

#include <algorithm>
#include <cmath>

#include "bridge/engine_events.h"
#include "platform/fd_io.h"

namespace lke {

std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void StdoutSink::emit(const Json& line) {
    // Line breaks inside strings come out escaped, so the one added below is the only one and ends
    // the record.
    std::string text = compact(line);
    text.push_back('\n');
    // A reader that went away cannot be told anything more; the run goes on to its end.
    lk::write_all(1, text.data(), text.size());
}

Json info_line(const std::vector<std::string>& methods) { return bridge::engine::Info{methods}.write(); }

Json progress_line(double percent, std::string_view message) {
    percent = std::clamp(percent, 0.0, 100.0);
    // Rounds to one decimal: 33.349 becomes 33.3.
    return bridge::engine::Progress{std::round(percent * 10) / 10, std::string(message)}.write();
}

Json done_line(std::string_view output, const Json& metrics, const std::vector<std::string>& warnings) {
    // Each metric is a number, or null when it could not be measured.
    std::map<std::string, std::optional<double>> figures;
    for (const auto& [name, value] : metrics.items())
        figures[name] = value.is_number() ? std::optional<double>(value.get<double>()) : std::nullopt;
    return bridge::engine::Done{std::string(output), std::move(figures), warnings}.write();
}

Json error_line(std::string_view text) { return bridge::engine::Error{std::string(text)}.write(); }

void Progress::report(double percent, std::string_view message, bool detail) {
    constexpr auto kDetailEvery = std::chrono::milliseconds(250);
    percent = std::clamp(percent, 0.0, 100.0);
    int whole = static_cast<int>(percent);
    auto now = std::chrono::steady_clock::now();
    // The stored percent starts at -1, so a first report passes. Later, 41.2 to 41.9 with the same
    // message prints nothing.
    bool moved = whole != last_percent_;
    // A detail that comes too early is dropped without being stored, so the next one is still
    // compared with the last printed line.
    bool changed = message != last_message_ && (!detail || now - last_line_ >= kDetailEvery);
    if (!moved && !changed) return;
    last_percent_ = whole;
    last_message_ = message;
    last_line_ = now;
    sink_.emit(progress_line(percent, message));
}

void ProgressSpan::at(double fraction) const {
    // With a span from 20 to 60, a fraction of 0.5 reports 40.
    progress_.report(from_ + (to_ - from_) * std::clamp(fraction, 0.0, 1.0), message_);
}

void ProgressSpan::at(double fraction, std::string_view detail) const {
    progress_.report_detail(from_ + (to_ - from_) * std::clamp(fraction, 0.0, 1.0), detail);
}

}  // namespace lke
