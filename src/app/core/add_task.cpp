#include "add_task.h"

#include "dispatch.h"
#include "folder_scan.h"
#include "image/picture_file.h"
#if INVOICE_HAVE_OCR
#include "image/ocr.h"
#endif
#include "kept_corrections.h"
#include "thread_priority.h"
#include "zip_bundle.h"

#include <iterator>
#include <mutex>
#include <thread>

namespace invoice_renamer_gui {

void parse_entry(FileListItem &entry, const FileStamp &stamp) {
    entry.stamp = stamp;
    entry.field_parts = {};
    try {
        entry.record = invoice_parser::parse_invoice(entry.path);
        // The user's corrections of this content, whatever the file's name now.
        entry.edited = KeptCorrections::shared().apply(entry.path, entry.record);
        entry.parse_state = ParseState::PARSED;
        entry.recognised = rename_engine::has_any_field(entry.record);
    } catch (...) {
        entry.record = {};
        entry.edited.clear();
        entry.record.original_filename = entry.name;
        entry.parse_state = ParseState::FAILED;
        entry.recognised = false;
    }
}

namespace {

void name_entry(FileListItem &entry, const rename_engine::RenameEngine &engine) {
    parse_entry(entry, stamp_of(entry.path));
    entry.new_name = entry.name;
    if (entry.parse_state != ParseState::PARSED)
        return;
    try {
        entry.new_name = engine.generate_preview_name(entry.record);
    } catch (...) {
        entry.new_name = entry.name;
    }
    entry.proposed_name = entry.new_name;
}

} // namespace

void add_files_in_batches(const std::vector<std::string> &paths,
                          std::unordered_set<std::string> listed,
                          const rename_engine::RenameEngine &engine, const std::atomic<bool> &stop,
                          const AddBatchSink &sink, std::chrono::milliseconds interval,
                          unsigned threads) {
    std::vector<FileListItem> entries;
    // A file already listed under another spelling of its path (given again beside its folder,
    // through a link to its folder, with "." or "..") is not listed twice.
    rename_engine::EntryKeys keys;
    std::unordered_set<std::string> listed_keys;
    for (const std::string &path : listed)
        listed_keys.insert(keys.key(path));
    for (const std::string &path : paths) {
        if (stop)
            return;
        if (listed.contains(path))
            continue;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(to_fs_path(path), ec))
            continue;
        // A zip that holds invoice files is listed as a bundle; its central directory is all
        // that is read of it.
        std::size_t bundle_files = 0;
        if (!invoice_parser::is_supported_format(path)) {
            const auto bundle = rename_engine::inspect_zip_bundle(path);
            if (!bundle)
                continue;
            bundle_files = bundle->invoice_entries.size();
        }
        if (!listed_keys.insert(keys.key(path)).second)
            continue;
        FileListItem entry;
        entry.path = path;
        entry.name = invoice_parser::last_component(path);
        entry.bundle_files = bundle_files;
        entries.push_back(std::move(entry));
        listed.insert(path);
    }
    if (entries.empty())
        return;

    // Each thread takes the next unparsed entry; entries are independent, parsing keeps no state.
    // A finished entry is handed over once every entry before it is finished too.
    using Clock = std::chrono::steady_clock;
    std::mutex mutex;
    std::vector<char> finished(entries.size(), 0);
    std::size_t done = 0;      // entries finished
    std::size_t ready = 0;     // entries finished with all before them
    std::size_t delivered = 0; // entries handed over
    Clock::time_point last = Clock::now();
    const auto hand_over = [&](bool all) {
        while (ready < entries.size() && finished[ready])
            ++ready;
        const auto since =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last);
        if (ready == delivered || (!all && ready < entries.size() && since < interval))
            return;
        std::vector<FileListItem> batch(std::make_move_iterator(entries.begin() + delivered),
                                        std::make_move_iterator(entries.begin() + ready));
        delivered = ready;
        last = Clock::now();
        sink(std::move(batch), done, entries.size());
    };
    std::atomic<std::size_t> next{0};
    auto parse_some = [&] {
        // A picture being decoded when the add is cancelled stops within its coded data.
        invoice_parser::image::PictureCancelScope picture_cancel(stop);
#if INVOICE_HAVE_OCR
        // A picture being read when the add is cancelled stops within its page.
        invoice_parser::image::OcrCancelScope ocr_cancel(stop);
#endif
        for (std::size_t i = next++; i < entries.size() && !stop; i = next++) {
            name_entry(entries[i], engine);
            std::lock_guard lock(mutex);
            finished[i] = 1;
            ++done;
            hand_over(false);
        }
    };
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads && t < entries.size(); ++t)
        helpers.emplace_back([&] {
            lower_this_thread_priority();
            parse_some();
        });
    parse_some();
    for (std::thread &helper : helpers)
        helper.join();
    hand_over(true);
}

std::vector<FileListItem> add_files_task(const std::vector<std::string> &paths,
                                         std::unordered_set<std::string> listed,
                                         const rename_engine::RenameEngine &engine,
                                         const std::atomic<bool> &stop, unsigned threads) {
    std::vector<FileListItem> entries;
    add_files_in_batches(
        paths, std::move(listed), engine, stop,
        [&entries](std::vector<FileListItem> batch, std::size_t, std::size_t) {
            std::move(batch.begin(), batch.end(), std::back_inserter(entries));
        },
        std::chrono::milliseconds::max(), threads);
    if (stop)
        return {};
    return entries;
}

} // namespace invoice_renamer_gui
