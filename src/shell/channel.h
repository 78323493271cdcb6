#pragma once
// Streaming channels: the page creates one per call and passes it as an argument;
// the backend sends JSON messages on it that arrive in order, before the answer.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bridge/contract.h"
#include "shell/json.h"

namespace shell {

// Where channel messages and answers go: the web view backend, or a test.
// Implementations keep the order in which calls arrive.
class Outbox {
public:
    virtual ~Outbox() = default;
    virtual void deliver(std::uint64_t channel, std::uint64_t sequence, std::string json_text) = 0;
};

class Channel {
public:
    Channel(std::uint64_t id, std::shared_ptr<Outbox> outbox) : id_(id), outbox_(std::move(outbox)) {}

    // Writes the message as compact JSON and queues it; false when it could not be
    // written (the message is then not sent). Safe from any thread.
    bool send(const Json& message);
    // Queues a message that is already compact JSON text.
    void send_text(std::string json_text);

    std::uint64_t id() const { return id_; }
    // How many messages were queued so far.
    std::uint64_t sent() const { return sent_.load(); }

private:
    std::uint64_t id_;
    std::shared_ptr<Outbox> outbox_;
    std::mutex order_;  // sequence number and queueing happen as one step
    std::atomic<std::uint64_t> sent_{0};
};

// The text form of a channel argument: the marker and the page's channel id.
inline constexpr std::string_view channel_marker = bridge::channel_marker;
// The channel id in an argument value, when it is a channel argument.
std::optional<std::uint64_t> channel_id_of(const Json& value);

}  // namespace shell
