#pragma once
// One protect job on the blocking pool: the job folder, the engine run with its
// events forwarded, the outcome, saving and the thumbnail.

#include <filesystem>
#include <string>

#include "engine/jobs.h"
#include "platform/result.h"
#include "shell/app.h"
#include "shell/channel.h"
#include "shell/json.h"

namespace larkspire {

namespace fs = std::filesystem;

// Owns a job folder and removes it with everything in it when it goes; a failure
// to remove is ignored.
class JobFolder {
public:
    explicit JobFolder(fs::path path) : path_(std::move(path)) {}
    ~JobFolder();
    JobFolder(const JobFolder&) = delete;
    JobFolder& operator=(const JobFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Removes the job folders that an earlier run of the program left behind when it
// ended during a job (the exit ends engines but waits for no job). Only for the
// one running instance, before any job starts.
void remove_stale_job_folders(const fs::path& cache_dir);

// Answers the ProtectResult {output, thumb}, or the job's failure text. Reads the
// Engine state of `app`.
lk::Result<shell::Json> run_job(shell::App& app, JobControl& control, const std::string& job,
                                const std::string& input, const shell::Json& settings,
                                const fs::path& out_dir, const fs::path& cache_dir, shell::Channel& channel);

}  // namespace larkspire
