/*
 * Holds the registered jobs by id under one lock, so that a cancel can reach a job from another
 * thread. Controls are shared pointers: one returned by find() stays valid after remove().
 * Cancelling leaves the entry in the table until remove() is called.
 */
#include "engine/jobs.h"

namespace larkspire {

void JobControl::cancel() {
    cancelled.store(true);
    std::lock_guard lock(child_lock);
    if (child) child->end();
}

bool Jobs::insert(const std::string& job, std::shared_ptr<JobControl> control) {
    std::lock_guard lock(lock_);
    // emplace leaves an existing entry as it is, so a repeated id cannot replace the control of
    // the first job.
    return jobs_.emplace(job, std::move(control)).second;
}

void Jobs::remove(const std::string& job) {
    std::shared_ptr<JobControl> gone;  // let go of it outside the lock
    std::lock_guard lock(lock_);
    auto it = jobs_.find(job);
    if (it == jobs_.end()) return;
    gone = std::move(it->second);
    jobs_.erase(it);
}

std::shared_ptr<JobControl> Jobs::find(const std::string& job) const {
    std::lock_guard lock(lock_);
    auto it = jobs_.find(job);
    return it == jobs_.end() ? nullptr : it->second;
}

std::size_t Jobs::count() const {
    std::lock_guard lock(lock_);
    return jobs_.size();
}

void Jobs::cancel_all() {
    // The table stays locked throughout, so no job can be added or removed between the cancels.
    std::lock_guard lock(lock_);
    for (auto& [job, control] : jobs_) control->cancel();
}

bool valid_job_id(std::string_view job) {
    if (job.size() != 36) return false;
    for (std::size_t i = 0; i < job.size(); ++i) {
        char c = job[i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // At index 8 only '-' passes; at index 9 'a' passes, while 'A' and '-' fail.
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string job_already_running() { return "this job is already running"; }

lk::Status cancel(Jobs& jobs, const std::string& job) {
    if (!valid_job_id(job)) return lk::err("invalid job id");
    // find() has released the table lock by the time the engine is ended.
    if (auto control = jobs.find(job)) control->cancel();
    return lk::success();
}

}  // namespace larkspire
