#pragma once

#include "file_list_item.h"
#include "rename_engine.h"

#include <atomic>
#include <string>
#include <unordered_set>
#include <vector>

namespace invoice_renamer_gui {

// The add task, run off the interface thread: takes each new supported file (skipping paths in
// `listed`, repeats, and anything that is not a regular file), parses it and proposes a name.
// The files are parsed by `threads` threads at once; the result keeps the order of `paths`.
// Returns early with nothing when `stop` is set.
std::vector<FileListItem> add_files_task(const std::vector<std::string> &paths,
                                         std::unordered_set<std::string> listed,
                                         const rename_engine::RenameEngine &engine,
                                         const std::atomic<bool> &stop, unsigned threads = 2);

// Parses the entry's file and keeps the record with the stamp taken before reading it.
void parse_entry(FileListItem &entry, const FileStamp &stamp);

} // namespace invoice_renamer_gui
