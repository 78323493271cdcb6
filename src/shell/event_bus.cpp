/*
 * Keeps the listeners of each event name in the order they subscribed, behind one mutex. listen
 * returns the id that unlisten needs together with the same event name, and emit sends through
 * each listener's channel.
 */
#include "shell/event_bus.h"

#include <algorithm>
#include "platform/json.h"

namespace shell {

std::uint64_t EventBus::listen(const std::string& event, std::shared_ptr<Channel> handler) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = next_id_++;
    listeners_[event].push_back({id, std::move(handler)});
    return id;
}

void EventBus::unlisten(const std::string& event, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    auto& list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(), [&](const Listener& l) { return l.id == id; }),
               list.end());
    // Dropping the empty list keeps names without listeners from piling up in the map.
    if (list.empty()) listeners_.erase(it);
}

void EventBus::emit(const std::string& event, const Json& payload) {
    std::vector<Listener> targets;
    {
        std::lock_guard lock(mutex_);
        auto it = listeners_.find(event);
        // The copy shares ownership of the channels, so sending can go on without the lock even if
        // unlisten runs meanwhile; a listener removed at that moment may still get this event.
        if (it != listeners_.end()) targets = it->second;
    }
    for (const auto& l : targets) l.channel->send(Json{{"event", event}, {"id", l.id}, {"payload", payload}});
}

std::size_t EventBus::listener_count(const std::string& event) const {
    std::lock_guard lock(mutex_);
    auto it = listeners_.find(event);
    return it == listeners_.end() ? 0 : it->second.size();
}

}  // namespace shell
