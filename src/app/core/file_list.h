#pragma once

#include "file_list_item.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace invoice_renamer_gui {

// The window's ordered list of entries, shared by the interface thread and the rename run.
// Every access takes the lock; the run finds its entries by id, so a deletion or a clear on
// the interface thread never makes it touch the wrong entry.
class FileList {
public:
    using Id = std::uint64_t;

    std::size_t size() const;
    bool empty() const;
    std::vector<FileListItem> snapshot() const;
    std::unordered_set<std::string> paths() const;
    std::vector<Id> ids() const;

    // Appends in order, giving each entry a fresh id; entries whose path is already listed are
    // dropped (two overlapping add operations may both have picked it). Returns how many were
    // appended.
    int append(std::vector<FileListItem> entries);
    // Removes the entries at the given row indices; indices outside the list are ignored.
    void remove_indices(const std::vector<long long> &indices);
    void clear();

    // Runs `f` on the entries with the lock held.
    template <class F> decltype(auto) locked(F &&f) {
        std::lock_guard lock(mutex_);
        return f(items_);
    }

    // Whether the entry is still listed.
    bool contains(Id id) const;
    // The outcome of one entry: its status word, where its file is now (the entry follows it:
    // path, and the name shown, change with it), its copy, made or found in the save folder
    // (empty for a rename), and the reason of a failure.
    void apply_run_outcome(Id id, const std::string &status, const std::string &path,
                           const std::string &copied_to, const std::string &failure_reason);
    // Entries whose file was at `from` follow it to `to` (undo puts files back). Returns how
    // many did.
    int follow_move(const std::string &from, const std::string &to);
    // Entries whose file is no longer at its path, but is in the same folder under another
    // name (the same file: device and inode), follow it there: a file renamed outside the
    // window. Reads only the folders of entries whose file is gone. Returns how many followed.
    int follow_renamed_files();
    // An entry whose file is gone no longer shows what the last run did to it: its plan says
    // the file is missing.
    void forget_outcomes_of_missing_files();

private:
    // Entries stay sorted by id (ids only grow and removal keeps the order).
    std::vector<FileListItem>::iterator find(Id id);
    std::vector<FileListItem>::const_iterator find(Id id) const;

    mutable std::mutex mutex_;
    std::vector<FileListItem> items_;
    Id next_id_ = 1;
};

} // namespace invoice_renamer_gui
