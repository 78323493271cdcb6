#pragma once
// The engine speaks one compact JSON object per line on standard output, each
// flushed at once. Everything that prints goes through an EventSink, so runs
// inside the self-test can stay quiet.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lke {

using Json = nlohmann::json;

// Compact text of a JSON value; text that is not valid UTF-8 is repaired, never refused.
std::string compact(const Json& value);

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(const Json& line) = 0;
};

// Writes to standard output (descriptor 1) directly: no buffering to forget.
class StdoutSink : public EventSink {
public:
    void emit(const Json& line) override;
};

class NullSink : public EventSink {
public:
    void emit(const Json&) override {}
};

Json info_line(const std::vector<std::string>& methods);
Json progress_line(double percent, std::string_view message);
Json done_line(std::string_view output, const Json& metrics, const std::vector<std::string>& warnings);
Json error_line(std::string_view text);

// Progress of one protect run. Lines go out when the whole percent or the
// step changes, so the bar moves smoothly without flooding the reader; a
// detail of the same step (a frame count) at most a few times a second.
class Progress {
public:
    explicit Progress(EventSink& sink) : sink_(sink) {}
    void report(double percent, std::string_view message) { report(percent, message, false); }
    void report_detail(double percent, std::string_view message) { report(percent, message, true); }

private:
    void report(double percent, std::string_view message, bool detail);
    EventSink& sink_;
    int last_percent_ = -1;
    std::string last_message_;
    std::chrono::steady_clock::time_point last_line_;
};

// A part of the bar: fractions 0..1 of one step map onto [from, to].
class ProgressSpan {
public:
    ProgressSpan(Progress& progress, double from, double to, std::string message)
        : progress_(progress), from_(from), to_(to), message_(std::move(message)) {}
    void at(double fraction) const;
    // with a detail in place of the step's message, such as a count
    void at(double fraction, std::string_view detail) const;

private:
    Progress& progress_;
    double from_, to_;
    std::string message_;
};

}  // namespace lke
