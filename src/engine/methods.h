#pragma once
// The engine's method list as it last reported it, so app_info asks the engine
// only once; the add-on commands empty it when an installation or removal ends.

#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/json.h"

namespace larkspire {

class Methods {
public:
    struct Snapshot {
        std::optional<lk::Json> value;
        std::uint64_t generation;  // counts the times the cache was emptied
    };
    Snapshot snapshot() const;

    // Keeps the value unless the cache was emptied after `generation` was read:
    // a list asked for before an add-on change would be out of date.
    void store(lk::Json value, std::uint64_t generation);

    void clear();

private:
    mutable std::mutex lock_;
    std::optional<lk::Json> value_;
    std::uint64_t generation_ = 0;
};

}  // namespace larkspire
