// Free target paths, the folder scan, the batch, and the never-replacing rename and copy.
#include "file_ops.h"
#include "rename_engine.h"

namespace rename_engine {

// Supplies bodies that do no work: the rename and the copy return without touching the disk, the
// unique path is the argument unchanged, the scan and the processing give empty lists, and
// execute_rename hands back the caller's own vector with its items as they were.
void rename_no_replace(const std::filesystem::path &, const std::filesystem::path &) {}
void copy_no_replace(const std::filesystem::path &, const std::filesystem::path &) {}

std::string RenameEngine::_get_unique_path(const std::string &target_path) const {
    return target_path;
}
std::vector<std::string> RenameEngine::scan_directory(const std::string &, bool) const {
    return {};
}
std::vector<FileItem> RenameEngine::process_files(const std::vector<std::string> &,
                                                  const ProgressCallback &) const {
    return {};
}
std::vector<FileItem> &RenameEngine::execute_rename(std::vector<FileItem> &items,
                                                    const ProgressCallback &) const {
    return items;
}

} // namespace rename_engine
