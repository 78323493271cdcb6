#include "shell/page_outbox.h"

#include <algorithm>
#include <iterator>

namespace shell {

PageOutbox::PageOutbox(Hooks hooks) : hooks_(std::move(hooks)) {}

void PageOutbox::deliver(std::uint64_t channel, std::uint64_t sequence, std::string json_text) {
    queue(Item{channel, sequence, std::move(json_text), {}});
}

void PageOutbox::answer(std::function<void()> give) {
    if (std::this_thread::get_id() == loop_thread_) {
        std::unique_lock lock(mutex_);
        if (items_.empty() && !in_flight_ && !scheduled_) {
            // Nothing is ahead of this answer: give it at once.
            lock.unlock();
            give();
            return;
        }
    }
    queue(Item{0, 0, {}, std::move(give)});
}

void PageOutbox::queue(Item item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    schedule_locked();
}

void PageOutbox::schedule_locked() {
    if (scheduled_ || in_flight_) return;
    scheduled_ = true;
    // Always a later turn of the loop, also when called on its thread.
    hooks_.wake();
}

void PageOutbox::batch_done() {
    std::lock_guard lock(mutex_);
    if (in_flight_ > 0) --in_flight_;
    if (!items_.empty()) schedule_locked();
}

void PageOutbox::detach() {
    std::lock_guard lock(mutex_);
    in_flight_ = 0;
}

std::string PageOutbox::batch_text(const std::vector<Item>& items, std::size_t first, std::size_t last) {
    std::size_t bytes = 64;
    for (std::size_t i = first; i < last; ++i) bytes += items[i].text.size() + 32;
    // The batch travels as JSON text: the page's JSON parser reads it much
    // faster than the script parser would read the same array as code.
    std::string batch;
    batch.reserve(bytes);
    batch = "[";
    for (std::size_t i = first; i < last; ++i) {
        if (i > first) batch += ',';
        batch += '[';
        batch += std::to_string(items[i].channel);
        batch += ',';
        batch += std::to_string(items[i].sequence);
        batch += ',';
        batch += items[i].text;
        batch += ']';
    }
    batch += "]";
    return batch;
}

void PageOutbox::flush() {
    std::vector<Item> items;
    {
        std::lock_guard lock(mutex_);
        scheduled_ = false;
        if (in_flight_) return;
        items.swap(items_);
    }
    // Messages, up to the first answer, go now; an answer waits until the
    // messages before it have been handed over.
    std::size_t end = 0;
    while (end < items.size() && !items[end].give) ++end;
    if (end == 0) {
        // answers first in line need no batch
        std::size_t answers = 0;
        while (answers < items.size() && items[answers].give) {
            items[answers].give();
            ++answers;
        }
        items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(answers));
    } else {
        for (std::size_t first = 0; first < end; first += batch_limit) {
            const std::size_t last = std::min(end, first + batch_limit);
            {
                std::lock_guard lock(mutex_);
                ++in_flight_;
            }
            if (!hooks_.send_batch(batch_text(items, first, last))) {
                std::lock_guard lock(mutex_);
                if (in_flight_ > 0) --in_flight_;
            }
        }
        items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(end));
    }
    // What was not sent now goes back to the front of the queue.
    std::lock_guard lock(mutex_);
    if (!items.empty())
        items_.insert(items_.begin(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    if (!items_.empty()) schedule_locked();
}

}  // namespace shell
