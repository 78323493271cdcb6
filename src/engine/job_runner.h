#pragma once
// One protect job on the blocking pool: the job folder, the engine run with its
// events forwarded, the outcome, saving and the thumbnail.

#include <filesystem>
#include <string>

#include "engine/jobs.h"
#include "platform/folder_claim.h"
#include "platform/result.h"
#include "shell/app.h"
#include "shell/channel.h"
#include "platform/json_fwd.h"

namespace larkspire {

namespace fs = std::filesystem;

// Owns a job folder, holding it (see folder_claim.h) for as long as the job runs,
// and removes it with everything in it when it goes; a failure to remove is ignored.
class JobFolder {
public:
    explicit JobFolder(lk::FolderClaim claim) : claim_(std::move(claim)) {}
    ~JobFolder() { claim_.remove(); }
    JobFolder(const JobFolder&) = delete;
    JobFolder& operator=(const JobFolder&) = delete;
    const fs::path& path() const { return claim_.path(); }
    void remove_contents() { claim_.remove_contents(); }

private:
    lk::FolderClaim claim_;
};

// Removes the job folders that no running job holds: those of jobs that were
// running when a run of the program ended (the exit ends engines but waits for no
// job). Folders of jobs running in another instance that shares the cache stay,
// and so does anything not named by a job id. A `jobs` that is a link is moved
// aside, never followed (see folder_claim.h); so is one that a job meets.
void remove_stale_job_folders(const fs::path& cache_dir);

// Answers the ProtectResult {output, thumb}, or the job's failure text. Reads the
// Engine state of `app`.
lk::Result<lk::Json> run_job(shell::App& app, JobControl& control, const std::string& job,
                                const std::string& input, const lk::Json& settings,
                                const fs::path& out_dir, const fs::path& cache_dir, shell::Channel& channel);

}  // namespace larkspire
