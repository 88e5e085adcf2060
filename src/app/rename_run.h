#pragma once

#include "file_list.h"
#include "rename_engine.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace invoice_renamer_gui {

struct RunCounts {
    int success_count = 0;
    int error_count = 0;
};

// Told which file is in hand: its name, its position (from 1) and the number of entries.
using RunProgress = std::function<void(const std::string &name, int i, int n)>;

// The rename run, off the interface thread. Goes through the entries with the given ids in
// order, reading each entry's path and new name when its turn comes; entries removed from the
// list by then are passed over. Renames in place when `save_directory` is empty, otherwise
// copies into it; never replaces anything. Stops before the next entry once `stop` is set.
RunCounts run_rename(FileList &file_list, const std::vector<FileList::Id> &ids,
                     const std::string &save_directory, const rename_engine::RenameEngine &engine,
                     const std::atomic<bool> &stop, const RunProgress &progress);

} // namespace invoice_renamer_gui
