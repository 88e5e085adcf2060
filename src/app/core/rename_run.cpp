/*
 * Plans a run over chosen list entries, then carries it out and writes each result back to the
 * list. Planning works on copies of the entries under the list's lock; the run works from the
 * finished plan and goes back to the list through two callbacks, one before and one after each
 * file. One index ties everything together: ids[i], plan.entries[i] and outcome i are the same
 * file, so both steps need the same ids in the same order.
 */
#include "rename_run.h"

#include "preview.h"

namespace invoice_renamer_gui {

rename_engine::RenamePlan plan_run(FileList &file_list, const std::vector<FileList::Id> &ids,
                                   const std::string &save_directory, int *marked_duplicates,
                                   const std::string &keep_one) {
    return file_list.locked([&](std::vector<FileListItem> &items) {
        // Entries are sorted by id; ids are in list order.
        std::vector<FileListItem> chosen;
        chosen.reserve(ids.size());
        auto it = items.begin();
        for (const FileList::Id id : ids) {
            // A single walk over both lists: the iterator never goes back, so ids must ascend.
            // With items 2, 5, 9 and ids 5, 7, 9, id 7 stops at item 9 and gets a placeholder,
            // which keeps chosen[i] in step with ids[i]; id 9 then still finds its item.
            while (it != items.end() && it->id < id)
                ++it;
            if (it != items.end() && it->id == id) {
                // A copy, so what plan_entries stores on its entries leaves the listed ones as
                // they were.
                chosen.push_back(*it);
            } else {
                FileListItem gone; // deleted meanwhile: planned as something to leave alone
                gone.id = id;
                chosen.push_back(std::move(gone));
            }
        }
        rename_engine::RenamePlan plan = plan_entries(chosen, save_directory, keep_one);
        if (marked_duplicates) {
            *marked_duplicates = 0;
            // The duplicate flag read here was set on the copies by plan_entries just above.
            for (std::size_t i = 0; i < chosen.size(); ++i)
                *marked_duplicates +=
                    rename_engine::marked_duplicate(plan.entries[i], chosen[i].duplicate);
        }
        return plan;
    });
}

RunCounts run_rename(FileList &file_list, const std::vector<FileList::Id> &ids,
                     const rename_engine::RenamePlan &plan, rename_engine::Journal *journal,
                     const std::atomic<bool> &stop, const RunProgress &progress,
                     invoice_register::RunFilings *filings) {
    using rename_engine::OutcomeKind;
    RunCounts counts;
    const int n = static_cast<int>(ids.size());
    rename_engine::RunCallbacks callbacks;
    callbacks.before = [&](std::size_t i) {
        // Entries removed from the list report no progress, so positions can jump: with the third
        // of five gone, 1, 2, 4, 5 of 5.
        if (!file_list.contains(ids[i]))
            return false;
        if (progress)
            progress(invoice_parser::last_component(plan.entries[i].source),
                     static_cast<int>(i) + 1, n);
        return true;
    };
    callbacks.after = [&](std::size_t i, const rename_engine::EntryOutcome &outcome) {
        const rename_engine::PlanEntry &entry = plan.entries[i];
        std::string status;
        switch (outcome.kind) {
        case OutcomeKind::DONE:
            status = "success";
            ++counts.success_count;
            break;
        case OutcomeKind::UNCHANGED:
            status = "unchanged";
            ++counts.unchanged_count;
            break;
        case OutcomeKind::UNRECOGNISED:
            status = "unrecognised";
            ++counts.unrecognised_count;
            break;
        case OutcomeKind::FAILED:
            status = "error";
            ++counts.error_count;
            counts.failures.push_back(
                {invoice_parser::last_component(entry.source), outcome.reason});
            break;
        case OutcomeKind::NOT_RUN:
            // Leaves before any count, row or filing is touched, so the counts can add up to less
            // than n.
            return;
        }
        // The copy made, or the one found in the save folder: the row shows the name written.
        std::string copy;
        // Stays empty for a rename in place and for an unchanged file with no copy in the save
        // folder.
        if (outcome.kind == OutcomeKind::DONE && !plan.save_directory.empty())
            copy = entry.target;
        else if (outcome.kind == OutcomeKind::UNCHANGED && entry.already_copied)
            copy = rename_engine::join_path(plan.save_directory, entry.final_name);
        file_list.apply_run_outcome(ids[i], status, outcome.path, copy, outcome.reason);
        if (filings) {
            filings->after(plan, i, outcome);
            const std::string problem = filings->problem(i);
            // The lock is taken anew, so the entry is looked up by id again; one removed meanwhile
            // is just not found.
            file_list.locked([&](std::vector<FileListItem> &items) {
                for (FileListItem &item : items)
                    if (item.id == ids[i]) {
                        item.register_problem = problem;
                        if (outcome.kind == OutcomeKind::DONE && problem.empty())
                            item.filed.clear(); // its filing is this run's now
                    }
            });
        }
    };
    rename_engine::execute_plan(plan, journal, &stop, callbacks);
    return counts;
}

} // namespace invoice_renamer_gui
