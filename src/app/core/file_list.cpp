/*
 * Keeps the window's entries in one vector behind a mutex. The public methods take that mutex
 * themselves, so none of them may be called from code that already holds it, such as a callback
 * given to locked; find and move_entry instead rely on their caller's lock. Ids rise along the
 * vector, because append hands them out in order and removal never reorders, and this is what lets
 * find search by halves. Following a renamed file goes in stages: gather under the lock, read
 * folders without it, then apply each match through follow_move.
 */
#include "file_list.h"

#include "folder_scan.h"

#include <algorithm>
#include <filesystem>
#include <map>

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

int FileList::append(std::vector<FileListItem> entries) {
    std::lock_guard lock(mutex_);
    // Two adds may have reached one file by different spellings of its path.
    rename_engine::EntryKeys keys;
    std::unordered_set<std::string> listed;
    for (const FileListItem &item : items_)
        listed.insert(keys.key(item.path));
    int appended = 0;
    for (FileListItem &entry : entries) {
        // The set grows with each accepted entry, so this drops repeats within the batch as well
        // as paths listed before. With A listed, a batch of A, B, B appends one B and returns 1.
        if (!listed.insert(keys.key(entry.path)).second)
            continue;
        // The counter is never set back, not even by clear, so an id still held by a run cannot
        // match an entry added later.
        entry.id = next_id_++;
        items_.push_back(std::move(entry));
        ++appended;
    }
    return appended;
}

// The indices all refer to the rows as they stand before the call, so their order does not matter
// and a repeated index only sets the same flag again.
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
            // Skips moving an entry onto itself, which could lose its contents. Removing rows 1
            // and 3 of five leaves row 0 alone, moves 2 to 1 and 4 to 2, and ends with kept at 3.
            if (kept != i)
                items_[kept] = std::move(items_[i]);
            ++kept;
        }
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(kept), items_.end());
}

void FileList::clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
}

std::vector<FileListItem>::iterator FileList::find(Id id) {
    // For an id that was removed this stops at the next higher one, so the id is compared again
    // below. The iterator holds only while the caller keeps the lock.
    auto it = std::lower_bound(items_.begin(), items_.end(), id,
                               [](const FileListItem &item, Id value) { return item.id < value; });
    return (it != items_.end() && it->id == id) ? it : items_.end();
}

std::vector<FileListItem>::const_iterator FileList::find(Id id) const {
    auto it = std::lower_bound(items_.begin(), items_.end(), id,
                               [](const FileListItem &item, Id value) { return item.id < value; });
    return (it != items_.end() && it->id == id) ? it : items_.end();
}

bool FileList::contains(Id id) const {
    std::lock_guard lock(mutex_);
    return find(id) != items_.end();
}

namespace {

void move_entry(FileListItem &entry, const std::string &path) {
    if (entry.path == path)
        return;
    entry.path = path;
    entry.name = invoice_parser::last_component(path);
    // The same content: the kept record and values stay; only the name it came from changes,
    // which gives the extension and the fallback name.
    entry.record.original_filename = entry.name;
}

} // namespace

void FileList::apply_run_outcome(Id id, const std::string &status, const std::string &path,
                                 const std::string &copied_to, const std::string &failure_reason) {
    std::lock_guard lock(mutex_);
    auto it = find(id);
    // The entry may have been deleted while the run worked on its file; its outcome is then
    // dropped.
    if (it == items_.end())
        return;
    it->status = status;
    // Must come before new_name is set: without a copy, new_name takes the name that this call has
    // just updated.
    move_entry(*it, path);
    if (copied_to.empty())
        it->new_name = it->name;
    else
        it->new_name = invoice_parser::last_component(copied_to);
    it->copied_to = copied_to;
    it->failure_reason = failure_reason;
}

int FileList::follow_renamed_files() {
    namespace fs = std::filesystem;
    struct Gone {
        std::string path;
        FileStamp stamp;
    };
    std::map<std::string, std::vector<Gone>> gone_by_folder;
    // "The same file" as everywhere in the list: one key per directory entry (see EntryKeys).
    rename_engine::EntryKeys keys;
    std::unordered_set<std::string> listed;
    {
        // The lock ends with this block, because follow_move takes it again below and the folders
        // are read without holding up other threads.
        std::lock_guard lock(mutex_);
        for (const FileListItem &entry : items_) {
            listed.insert(keys.key(entry.path));
            // An inode of 0 means the system gave no identity, so such an entry could not be
            // matched and is left out.
            if (entry.stamp.inode != 0 && !stamp_of(entry.path).exists)
                gone_by_folder[from_fs_path(to_fs_path(entry.path).parent_path())].push_back(
                    {entry.path, entry.stamp});
        }
    }
    int followed = 0;
    for (const auto &[folder, gone] : gone_by_folder) {
        std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> unlisted;
        std::error_code ec;
        // A folder that cannot be opened, or an error part way, just ends the loop; files found up
        // to then can still be matched.
        for (fs::directory_iterator it(to_fs_path(folder), ec), end; !ec && it != end;
             it.increment(ec)) {
            const std::string path = from_fs_path(it->path());
            // A file that already has its own row is no candidate, or two rows would end up on one
            // file.
            if (listed.count(keys.key(path)))
                continue;
            const FileStamp now = stamp_of(path);
            if (now.exists && now.inode != 0)
                unlisted.emplace(std::pair{now.device, now.inode}, path);
        }
        for (const Gone &g : gone) {
            const auto found = unlisted.find({g.stamp.device, g.stamp.inode});
            if (found == unlisted.end())
                continue;
            // Adds 0 if the entry was removed since the lock was released.
            followed += follow_move(g.path, found->second);
            // Each file found is given to one missing entry at most, even if two carried the same
            // identity.
            unlisted.erase(found);
        }
    }
    return followed;
}

void FileList::forget_outcomes_of_missing_files() {
    std::lock_guard lock(mutex_);
    for (FileListItem &item : items_)
        if (item.status != "pending" && !stamp_of(item.path).exists)
            item.status = "pending";
}

int FileList::follow_move(const std::string &from, const std::string &to) {
    // The journal's spelling of the path need not be the list's: the entry is found by key.
    rename_engine::EntryKeys keys;
    const std::string key = keys.key(from);
    std::lock_guard lock(mutex_);
    int moved = 0;
    for (FileListItem &entry : items_)
        if (keys.key(entry.path) == key) {
            move_entry(entry, to);
            // The last run's outcome belonged to the old place, so the row shows its plan again.
            entry.status = "pending";
            ++moved;
        }
    return moved;
}

} // namespace invoice_renamer_gui
