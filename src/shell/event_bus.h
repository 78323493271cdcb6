#pragma once
// Named events for the page: listeners subscribe with a channel; an emitted
// event goes to every listener of its name as {event, id, payload}.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/channel.h"
#include "shell/json.h"

namespace shell {

class EventBus {
public:
    std::uint64_t listen(const std::string& event, std::shared_ptr<Channel> handler);
    void unlisten(const std::string& event, std::uint64_t id);
    void emit(const std::string& event, const Json& payload);
    std::size_t listener_count(const std::string& event) const;

private:
    struct Listener {
        std::uint64_t id;
        std::shared_ptr<Channel> channel;
    };
    mutable std::mutex mutex_;
    std::uint64_t next_id_ = 1;
    std::map<std::string, std::vector<Listener>> listeners_;
};

}  // namespace shell
