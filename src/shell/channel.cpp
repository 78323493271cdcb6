/*
 * Numbers outgoing JSON messages and recognises channel arguments. send serialises a message and
 * passes it to send_text, which alone takes a sequence number and delivers; channel_id_of reads
 * the id that follows the marker.
 */
#include "shell/channel.h"

#include <charconv>
#include <optional>
#include "platform/json.h"

namespace shell {

bool Channel::send(const Json& message) {
    std::string text;
    try {
        // The strict handler throws on invalid UTF-8, and as no number has been taken yet, a
        // failed message leaves no gap in the sequence.
        text = message.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception&) {
        return false;
    }
    send_text(std::move(text));
    return true;
}

void Channel::send_text(std::string json_text) {
    std::lock_guard lock(order_);
    std::uint64_t seq = sent_.load();
    outbox_->deliver(id_, seq, std::move(json_text));
    // Advanced only after deliver returns, so sent() never counts a message still being handed
    // over.
    sent_.store(seq + 1);
}

std::optional<std::uint64_t> channel_id_of(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& s = value.get_ref<const std::string&>();
    if (s.rfind(channel_marker, 0) != 0) return std::nullopt;
    std::uint64_t id = 0;
    const char* begin = s.data() + channel_marker.size();
    const char* end = s.data() + s.size();
    auto [ptr, ec] = std::from_chars(begin, end, id);
    // The marker alone, trailing characters or an overflowing number do not make a channel id.
    if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
    return id;
}

}  // namespace shell
