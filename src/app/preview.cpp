#include "preview.h"

#include "add_task.h"

namespace invoice_renamer_gui {

namespace {

std::string propose_name(FileListItem &entry, const rename_engine::RenameEngine &engine) {
    const FileStamp now = stamp_of(entry.path);
    if (!now.exists)
        return entry.name;
    if (entry.parse_state == ParseState::NONE || !(now == entry.stamp))
        parse_entry(entry, now);
    if (entry.parse_state != ParseState::PARSED)
        return entry.name;
    try {
        return engine.generate_preview_name(entry.record);
    } catch (...) {
        return entry.name;
    }
}

} // namespace

std::optional<std::string> recompute_names(FileList &file_list,
                                           const rename_engine::RenameEngine &engine) {
    return file_list.locked([&](std::vector<FileListItem> &items) -> std::optional<std::string> {
        if (items.empty())
            return std::nullopt;
        std::string first;
        for (FileListItem &entry : items) {
            entry.new_name = propose_name(entry, engine);
            if (first.empty())
                first = entry.new_name;
        }
        return first;
    });
}

} // namespace invoice_renamer_gui
