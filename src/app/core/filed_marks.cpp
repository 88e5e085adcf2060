/*
 * Connects the file list with the filing register. mark_filed works on a snapshot, so hashing
 * files and querying the register happen without the list's lock, and then writes the marks back
 * by id, since rows may have moved or gone meanwhile. filed_ids later reads those marks.
 */
#include "filed_marks.h"

#include "sha256.h"

#include <unordered_map>
#include <unordered_set>

namespace invoice_renamer_gui {

int mark_filed(FileList &file_list, const invoice_register::FilingRegister &reg) {
    const std::vector<FileListItem> entries = file_list.snapshot();
    std::vector<invoice_register::LookupKey> keys;
    keys.reserve(entries.size());
    for (const FileListItem &e : entries) {
        std::string hash;
        // Only a file with no number is known by its bytes, read here on the worker.
        if (e.parse_state == ParseState::PARSED && e.recognised && e.record.invoice_number.empty())
            hash = invoice_parser::file_sha256(e.path).value_or(std::string());
        // An entry that was not parsed still gets a key, with a null record, so that marks[i]
        // belongs to entries[i]. The record pointers lead into the snapshot, which must outlive
        // the lookup.
        keys.push_back({e.parse_state == ParseState::PARSED ? &e.record : nullptr, hash});
    }
    const auto marks = reg.lookup(keys);
    std::unordered_map<FileList::Id, std::string> filed;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (marks[i])
            filed.emplace(entries[i].id, invoice_register::filed_text(marks[i]->last));
    return file_list.locked([&](std::vector<FileListItem> &items) {
        int marked = 0;
        for (FileListItem &item : items) {
            // A row a run of this window has handled says what that run did instead.
            const auto it = item.status == "pending" ? filed.find(item.id) : filed.end();
            // Entries without a match are cleared too, so a mark from an earlier lookup does not
            // linger.
            item.filed = it == filed.end() ? std::string() : it->second;
            marked += it != filed.end();
        }
        return marked;
    });
}

// The result follows the list's order, not that of `ids`; ids no longer listed are left out.
std::vector<FileList::Id> filed_ids(FileList &file_list, const std::vector<FileList::Id> &ids) {
    const std::unordered_set<FileList::Id> wanted(ids.begin(), ids.end());
    return file_list.locked([&](std::vector<FileListItem> &items) {
        std::vector<FileList::Id> out;
        for (const FileListItem &item : items)
            if (wanted.contains(item.id) && !item.filed.empty() &&
                (item.plan_action == rename_engine::PlanAction::RENAME ||
                 item.plan_action == rename_engine::PlanAction::COPY))
                out.push_back(item.id);
        return out;
    });
}

} // namespace invoice_renamer_gui
