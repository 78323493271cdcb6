#pragma once
// The out folder only ever holds finished files: each is written under a
// hidden temporary name and takes its real name when the whole run has
// succeeded. A run that fails leaves nothing behind.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

namespace lke {

class OutputStage {
public:
    explicit OutputStage(std::filesystem::path out_dir) : dir_(std::move(out_dir)) {}
    ~OutputStage();
    OutputStage(const OutputStage&) = delete;
    OutputStage& operator=(const OutputStage&) = delete;

    // Where to write the file that will be called name.
    std::filesystem::path stage(const std::string& name);
    // Gives every staged file its real name; on failure none keeps it.
    lk::Status commit();

private:
    struct Entry {
        std::filesystem::path temp, final;
        bool renamed = false;
    };
    std::filesystem::path dir_;
    std::vector<Entry> entries_;
    bool committed_ = false;
};

}  // namespace lke
