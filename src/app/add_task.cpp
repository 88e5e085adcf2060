/*
 * Turns a list of paths into parsed, named list entries. Paths are first filtered on the calling
 * thread, which fixes the size and order of the entries; the calling thread and its helpers then
 * fill them in place. A file that cannot be parsed stays in the result, marked FAILED and under
 * its present name.
 */
#include "add_task.h"

#include "dispatch.h"

#include <thread>

namespace invoice_renamer_gui {

void parse_entry(FileListItem &entry, const FileStamp &stamp) {
    entry.stamp = stamp;
    entry.field_parts = {};
    try {
        entry.record = invoice_parser::parse_invoice(entry.path);
        entry.parse_state = ParseState::PARSED;
    } catch (...) {
        // Drops the record of an earlier parse, so a failed entry carries nothing but its name.
        entry.record = {};
        entry.record.original_filename = entry.name;
        entry.parse_state = ParseState::FAILED;
    }
}

namespace {

void name_entry(FileListItem &entry, const rename_engine::RenameEngine &engine) {
    parse_entry(entry, stamp_of(entry.path));
    entry.new_name = entry.name;
    if (entry.parse_state != ParseState::PARSED)
        return;
    // An exception leaving a helper thread would end the program, so a naming failure falls back
    // to the present name.
    try {
        entry.new_name = engine.generate_preview_name(entry.record);
    } catch (...) {
        entry.new_name = entry.name;
    }
}

} // namespace

std::vector<FileListItem> add_files_task(const std::vector<std::string> &paths,
                                         std::unordered_set<std::string> listed,
                                         const rename_engine::RenameEngine &engine,
                                         const std::atomic<bool> &stop, unsigned threads) {
    std::vector<FileListItem> entries;
    for (const std::string &path : paths) {
        if (stop)
            return {};
        if (listed.contains(path))
            continue;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(to_fs_path(path), ec) ||
            !invoice_parser::is_supported_format(path))
            continue;
        FileListItem entry;
        entry.path = path;
        entry.name = invoice_parser::last_component(path);
        entries.push_back(std::move(entry));
        listed.insert(path);
    }

    // Each thread takes the next unparsed entry; entries are independent, parsing keeps no state.
    std::atomic<std::size_t> next{0};
    // The atomic counter gives each index to one thread, so entries need no lock.
    auto parse_some = [&] {
        for (std::size_t i = next++; i < entries.size() && !stop; i = next++)
            name_entry(entries[i], engine);
    };
    std::vector<std::thread> helpers;
    // The calling thread counts as one: 4 threads for 2 entries start a single helper.
    for (unsigned t = 1; t < threads && t < entries.size(); ++t)
        helpers.emplace_back(parse_some);
    parse_some();
    // The helpers use locals of this function by reference, so they must end before it returns.
    for (std::thread &helper : helpers)
        helper.join();
    if (stop)
        return {};
    return entries;
}

} // namespace invoice_renamer_gui
