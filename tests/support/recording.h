#pragma once
// Test doubles for the page's side of the bridge: an outbox that records channel
// messages and a responder that records the one answer of a call.

#include <condition_variable>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/channel.h"
#include "shell/invocation.h"
#include "platform/json.h"

struct RecordedMessage {
    std::uint64_t channel;
    std::uint64_t sequence;
    lk::Json message;
};

class RecordingOutbox : public shell::Outbox {
public:
    void deliver(std::uint64_t channel, std::uint64_t sequence, std::string json_text) override {
        std::lock_guard lock(mutex_);
        messages_.push_back({channel, sequence, lk::Json::parse(json_text)});
    }
    std::vector<RecordedMessage> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<RecordedMessage> messages_;
};

class RecordingResponder : public shell::Responder {
public:
    void resolve(lk::Json value) override { settle(true, std::move(value)); }
    void reject(lk::Json error) override { settle(false, std::move(error)); }

    // Waits for the answer (up to the timeout); false when none came.
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return done_.wait_for(lock, timeout, [&] { return answered_; });
    }
    bool answered() const { std::lock_guard lock(mutex_); return answered_; }
    bool ok() const { std::lock_guard lock(mutex_); return ok_; }
    lk::Json value() const { std::lock_guard lock(mutex_); return value_; }
    // The error text of a rejected call ("" when it succeeded).
    std::string error() const {
        std::lock_guard lock(mutex_);
        return !ok_ && value_.is_string() ? value_.get<std::string>() : std::string();
    }
    int answers() const { std::lock_guard lock(mutex_); return answers_; }

private:
    void settle(bool ok, lk::Json value) {
        std::lock_guard lock(mutex_);
        ++answers_;
        if (answered_) return;
        answered_ = true;
        ok_ = ok;
        value_ = std::move(value);
        done_.notify_all();
    }
    mutable std::mutex mutex_;
    std::condition_variable done_;
    bool answered_ = false;
    bool ok_ = false;
    int answers_ = 0;
    lk::Json value_;
};
