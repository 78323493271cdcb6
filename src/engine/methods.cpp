/*
 * Guards the cached list and its generation with one lock: a list requested at generation 3 is
 * dropped if clear() has since made it 4.
 */
#include "engine/methods.h"
#include "platform/json.h"

namespace larkspire {

Methods::Snapshot Methods::snapshot() const {
    std::lock_guard lock(lock_);
    return {value_, generation_};
}

void Methods::store(lk::Json value, std::uint64_t generation) {
    std::lock_guard lock(lock_);
    if (generation == generation_) value_ = std::move(value);
}

void Methods::clear() {
    std::lock_guard lock(lock_);
    value_.reset();
    ++generation_;
}

}  // namespace larkspire
