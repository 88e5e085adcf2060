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

    // What the rename run reads when an entry's turn comes; nothing once the entry is gone.
    struct RunTurn {
        std::string path;
        std::string name;
        std::string new_name;
    };
    std::optional<RunTurn> take_for_run(Id id) const;
    // The outcome of one entry; a null `new_path` leaves the path as it is.
    void apply_run_outcome(Id id, const std::string &status, const std::string *new_path,
                           const std::string *new_name);

private:
    // Entries stay sorted by id (ids only grow and removal keeps the order).
    std::vector<FileListItem>::iterator find(Id id);
    std::vector<FileListItem>::const_iterator find(Id id) const;

    mutable std::mutex mutex_;
    std::vector<FileListItem> items_;
    Id next_id_ = 1;
};

} // namespace invoice_renamer_gui
