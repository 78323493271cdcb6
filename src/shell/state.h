#pragma once
// Managed state: objects registered once under their type and looked up by type.

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace shell {

class StateRegistry {
public:
    // Registers the object under T; an object already registered under T stays.
    template <class T>
    bool manage(std::shared_ptr<T> object) {
        std::lock_guard lock(mutex_);
        return objects_.emplace(std::type_index(typeid(T)), std::move(object)).second;
    }

    // The object registered under T, or null.
    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        auto it = objects_.find(std::type_index(typeid(T)));
        if (it == objects_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace shell
