/*
 * Keeps the entries in one vector under a mutex that is not recursive: public methods lock it once
 * and then work on the vector directly or through find, which takes no lock itself. Entries enter
 * through append, which gives them rising ids, and leave by row index or all at once. Readers get
 * copies, so they work on without the lock but may see a list that has since changed.
 */
#include "file_list.h"

#include <algorithm>

namespace invoice_renamer_gui {

std::size_t FileList::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

bool FileList::empty() const {
    std::lock_guard lock(mutex_);
    return items_.empty();
}

std::vector<FileListItem> FileList::snapshot() const {
    std::lock_guard lock(mutex_);
    return items_;
}

std::unordered_set<std::string> FileList::paths() const {
    std::lock_guard lock(mutex_);
    std::unordered_set<std::string> result;
    for (const FileListItem &item : items_)
        result.insert(item.path);
    return result;
}

std::vector<FileList::Id> FileList::ids() const {
    std::lock_guard lock(mutex_);
    std::vector<Id> result;
    result.reserve(items_.size());
    for (const FileListItem &item : items_)
        result.push_back(item.id);
    return result;
}

// The set starts with the listed paths and grows with each accepted entry, so repeats inside the
// batch are dropped too: with a listed, the batch b, a, b appends one entry and returns 1.
int FileList::append(std::vector<FileListItem> entries) {
    std::lock_guard lock(mutex_);
    std::unordered_set<std::string> listed;
    for (const FileListItem &item : items_)
        listed.insert(item.path);
    int appended = 0;
    for (FileListItem &entry : entries) {
        if (!listed.insert(entry.path).second)
            continue;
        // Only accepted entries use up an id, and each is larger than those before it, which keeps
        // the vector sorted for find.
        entry.id = next_id_++;
        items_.push_back(std::move(entry));
        ++appended;
    }
    return appended;
}

// Indices all refer to rows as they stand before the call; marking them first makes their order
// and repeats irrelevant.
void FileList::remove_indices(const std::vector<long long> &indices) {
    std::lock_guard lock(mutex_);
    std::vector<bool> doomed(items_.size(), false);
    for (const long long index : indices)
        if (index >= 0 && index < static_cast<long long>(items_.size()))
            doomed[static_cast<std::size_t>(index)] = true;
    // One pass, whatever the number of rows removed: a long list stays quick to trim.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (!doomed[i]) {
            // Skips moving an entry onto itself, which could lose its strings. Removing rows 1 and
            // 3 of five moves row 2 to 1 and row 4 to 2, leaving kept at 3.
            if (kept != i)
                items_[kept] = std::move(items_[i]);
            ++kept;
        }
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(kept), items_.end());
}

// next_id_ is not reset, so an id held from before the clear can't match an entry added later.
void FileList::clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
}

// The caller must hold the lock. The search stops at the first id not below the wanted one, so
// equality is checked as well: among ids 1, 3, 4, looking for 2 lands on 3 and gives end.
std::vector<FileListItem>::iterator FileList::find(Id id) {
    auto it = std::lower_bound(items_.begin(), items_.end(), id,
                               [](const FileListItem &item, Id value) { return item.id < value; });
    return (it != items_.end() && it->id == id) ? it : items_.end();
}

std::vector<FileListItem>::const_iterator FileList::find(Id id) const {
    auto it = std::lower_bound(items_.begin(), items_.end(), id,
                               [](const FileListItem &item, Id value) { return item.id < value; });
    return (it != items_.end() && it->id == id) ? it : items_.end();
}

std::optional<FileList::RunTurn> FileList::take_for_run(Id id) const {
    std::lock_guard lock(mutex_);
    auto it = find(id);
    if (it == items_.end())
        return std::nullopt;
    return RunTurn{it->path, it->name, it->new_name};
}

// An outcome for an entry removed meanwhile is dropped.
void FileList::apply_run_outcome(Id id, const std::string &status, const std::string *new_path,
                                 const std::string *new_name) {
    std::lock_guard lock(mutex_);
    auto it = find(id);
    if (it == items_.end())
        return;
    it->status = status;
    if (new_path) {
        it->path = *new_path;
        // The record's file name follows the path, while the entry's own name field keeps its
        // value.
        it->record.original_filename = invoice_parser::last_component(*new_path);
    }
    if (new_name)
        it->new_name = *new_name;
}

} // namespace invoice_renamer_gui
