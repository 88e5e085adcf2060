// The engine's file side: free target paths, the folder scan, batch planning and execution.
#include "rename_engine.h"

#include "dispatch.h"
#include "file_ops.h"
#include "folder_scan.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace rename_engine {

namespace fs = std::filesystem;
using invoice_parser::last_component;

namespace {

// A name that stays inside the folder it is joined to.
bool is_plain_name(std::string_view name) {
    // "a/b.pdf" fails because its last component is "b.pdf"; the dot names are refused separately,
    // since they have no separator to give them away.
    return !name.empty() && name != "." && name != ".." && last_component(name) == name;
}

// Takes the exception as a pointer so that one catch (...) in the callers covers both standard
// exceptions, whose text is kept, and anything else. The pointer must not be null.
std::string failure_text(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return e.what();
    } catch (...) {
        return "未知错误";
    }
}

} // namespace

// execute_rename calls the hook between choosing a free target and touching the file, the moment
// in which another program could take that name.
void RenameEngine::_set_target_chosen_hook(std::function<void(const std::string &)> hook) {
    target_chosen_hook_ = std::move(hook);
}

std::string RenameEngine::_get_unique_path(const std::string &target_path) const {
    return unique_path(target_path);
}

std::vector<std::string> RenameEngine::scan_directory(const std::string &directory,
                                                      bool recursive) const {
    // The folders that could not be listed are dropped here; callers who want to report them use
    // the overload with `unlistable`.
    std::vector<std::string> unlistable;
    return scan_directory(directory, recursive, unlistable);
}

std::vector<std::string> RenameEngine::scan_directory(const std::string &directory, bool recursive,
                                                      std::vector<std::string> &unlistable) const {
    return scan_folder(directory, recursive, unlistable);
}

std::vector<std::string> RenameEngine::scan_directory(const std::string &directory, bool recursive,
                                                      std::vector<std::string> &unlistable,
                                                      std::vector<std::string> &zips) const {
    return scan_folder(directory, recursive, unlistable, &zips);
}

// Plans only: nothing on disk is renamed or copied here. Each path gives one item, in the order
// given, and a file that fails carries its own error text while the rest go on.
std::vector<FileItem> RenameEngine::process_files(const std::vector<std::string> &file_paths,
                                                  const ProgressCallback &progress) const {
    // One snapshot for the whole plan, so that every name follows the same settings.
    const Settings settings = snapshot();
    const int total = static_cast<int>(file_paths.size());
    std::vector<FileItem> items;
    items.reserve(file_paths.size());
    for (int i = 0; i < total; ++i) {
        const std::string &path = file_paths[static_cast<std::size_t>(i)];
        FileItem item;
        item.file_path = path;
        item.file_name = last_component(path);
        // Set before the checks, so that an item ending as an error or skipped still has its name
        // in the record; a successful parse replaces the whole record.
        item.invoice_data.original_filename = item.file_name;
        if (!path_exists(path)) {
            item.status = "error";
            item.error_message = "文件不存在";
            items.push_back(std::move(item));
            continue;
        }
        if (!invoice_parser::is_supported_format(path)) {
            item.status = "skipped";
            item.error_message = "不支持的文件格式";
            items.push_back(std::move(item));
            continue;
        }
        try {
            InvoiceData data = invoice_parser::parse_invoice(path);
            const std::string name = _generate_name(settings, data);
            // Without a save directory the file stays in its own folder: "in/x.pdf" is planned
            // inside "in".
            const std::string folder =
                settings.save_directory.empty() ? folder_part(path) : settings.save_directory;
            // Only the name is kept. execute_rename joins it to the folder again and looks for a
            // free path again, so this one is a preview and not a reservation.
            item.new_name = last_component(_get_unique_path(join_path(folder, name)));
            // Moved last, because the name is generated from `data`.
            item.invoice_data = std::move(data);
        } catch (...) {
            item.status = "error";
            item.error_message = failure_text(std::current_exception());
        }
        items.push_back(std::move(item));
        if (progress)
            progress(i + 1, total);
    }
    return items;
}

// Carries out the plan in place and returns the same list. Items are done one after another, so
// each target is chosen after the earlier files have landed, and a failure marks its own item
// without undoing the others.
std::vector<FileItem> &RenameEngine::execute_rename(std::vector<FileItem> &file_items,
                                                    const ProgressCallback &progress) const {
    // Read once, so that a settings change during the run cannot turn a rename into a copy
    // halfway.
    const std::string save_directory = snapshot().save_directory;
    const int total = static_cast<int>(file_items.size());
    for (int i = 0; i < total; ++i) {
        FileItem &item = file_items[static_cast<std::size_t>(i)];
        // Planned errors and skipped files are passed over, and so are items already done when the
        // same list is run again.
        if (item.status != "pending")
            continue;
        try {
            // new_name comes from the caller: it must not lead out of the target folder.
            if (!is_plain_name(item.new_name))
                throw std::invalid_argument("无效的文件名: " + item.new_name);
            const std::string folder =
                save_directory.empty() ? folder_part(item.file_path) : save_directory;
            // Files may have appeared since the plan was made, so the free name is looked for
            // afresh.
            const std::string target = _get_unique_path(join_path(folder, item.new_name));
            if (target_chosen_hook_)
                target_chosen_hook_(target);
            // No save directory means the file itself is renamed; otherwise the original stays and
            // a copy is made. Both calls are the no-replace kind, as the target may have been
            // taken since it was chosen.
            if (save_directory.empty()) {
                rename_no_replace(to_fs_path(item.file_path), to_fs_path(target));
                // The old path no longer exists after a rename. After a copy file_path still names
                // the untouched source.
                item.file_path = target;
            } else {
                copy_no_replace(to_fs_path(item.file_path), to_fs_path(target));
            }
            // The name really used, which can differ from the planned one if that was taken.
            item.new_name = last_component(target);
            item.status = "success";
        } catch (...) {
            item.status = "error";
            item.error_message = failure_text(std::current_exception());
        }
        if (progress)
            progress(i + 1, total);
    }
    return file_items;
}

} // namespace rename_engine
