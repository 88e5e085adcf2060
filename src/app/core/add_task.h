#pragma once

#include "file_list_item.h"
#include "rename_engine.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace invoice_renamer_gui {

// Receives the add task's entries while they are read: the next entries in order (never
// empty), how many of the files to read are done, and how many there are.
using AddBatchSink =
    std::function<void(std::vector<FileListItem> batch, std::size_t done, std::size_t total)>;

// The add task, run off the interface thread: takes each new supported file (skipping paths in
// `listed`, repeats, and anything that is not a regular file), parses it and proposes a name.
// The files are parsed by `threads` threads at once; entries are handed to `sink` in the order
// of `paths`, in batches: the entries read so far once `interval` has passed since the last
// batch, and the rest at the end. The sink is called on the task's threads, one call at a time.
// Once `stop` is set no file is started; the files in hand are finished and handed over, as far
// as the order allows.
void add_files_in_batches(const std::vector<std::string> &paths,
                          std::unordered_set<std::string> listed,
                          const rename_engine::RenameEngine &engine, const std::atomic<bool> &stop,
                          const AddBatchSink &sink, std::chrono::milliseconds interval,
                          unsigned threads = 2);

// The same task handing everything over at once; nothing when `stop` is set.
std::vector<FileListItem> add_files_task(const std::vector<std::string> &paths,
                                         std::unordered_set<std::string> listed,
                                         const rename_engine::RenameEngine &engine,
                                         const std::atomic<bool> &stop, unsigned threads = 2);

// Parses the entry's file and keeps the record with the stamp taken before reading it.
void parse_entry(FileListItem &entry, const FileStamp &stamp);

} // namespace invoice_renamer_gui
