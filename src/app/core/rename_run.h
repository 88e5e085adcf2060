#pragma once

#include "file_list.h"
#include "journal.h"
#include "plan.h"
#include "run_filings.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace invoice_renamer_gui {

struct RunFailure {
    std::string name; // the file's name when the run began
    std::string reason;
};

struct RunCounts {
    int success_count = 0;
    int error_count = 0;
    int unrecognised_count = 0;
    int unchanged_count = 0;
    std::vector<RunFailure> failures; // in list order
};

// Told which file is in hand: its name, its position (from 1) and the number of entries.
using RunProgress = std::function<void(const std::string &name, int i, int n)>;

// The plan of a run over the listed entries with these ids, from their paths and proposed names
// as they are now (plan.entries[i] belongs to ids[i]; entries no longer listed are left out of
// the run as unrecognised).
// `marked_duplicates`, when given, receives how many of them the plan marks 重复发票.
rename_engine::RenamePlan plan_run(FileList &file_list, const std::vector<FileList::Id> &ids,
                                   const std::string &save_directory,
                                   int *marked_duplicates = nullptr,
                                   const std::string &keep_one = {});

// The rename run, off the interface thread: carries out `plan` (made by plan_run for `ids`)
// in order, with each operation recorded in `journal` first when there is one. Entries removed
// from the list by their turn are passed over; each outcome is stored on its entry, which
// follows its file. Stops before the next entry once `stop` is set. Throws
// rename_engine::JournalUnavailable, with nothing touched, when the journal cannot be written.
// With `filings`, each file done is kept in the register of filed invoices as it is done (an
// entry it could not be kept for says why in `register_problem`).
RunCounts run_rename(FileList &file_list, const std::vector<FileList::Id> &ids,
                     const rename_engine::RenamePlan &plan, rename_engine::Journal *journal,
                     const std::atomic<bool> &stop, const RunProgress &progress,
                     invoice_register::RunFilings *filings = nullptr);

} // namespace invoice_renamer_gui
