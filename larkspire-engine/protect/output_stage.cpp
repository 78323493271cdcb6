/*
 * Records a temporary and a final path for each output, renames them all on commit, and has the
 * destructor delete them unless every rename succeeded.
 */
#include "protect/output_stage.h"

#include <cstdio>
#include <unistd.h>

#include "platform/system_error.h"

namespace lke {

std::filesystem::path OutputStage::stage(const std::string& name) {
    Entry e{dir_ / ("." + name + ".part"), dir_ / name};
    entries_.push_back(e);
    return e.temp;
}

lk::Status OutputStage::commit() {
    for (Entry& e : entries_) {
        if (std::rename(e.temp.c_str(), e.final.c_str()) != 0) {
            std::string why = lk::last_os_error_text();
            return lk::err("The protected file could not be put in place: " + why);
        }
        // Tells the destructor which of the two paths holds the file if a later rename fails.
        e.renamed = true;
    }
    committed_ = true;
    return lk::success();
}

OutputStage::~OutputStage() {
    if (committed_) return;
    for (const Entry& e : entries_) ::unlink((e.renamed ? e.final : e.temp).c_str());
}

}  // namespace lke
