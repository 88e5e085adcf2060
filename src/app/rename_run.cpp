/*
 * Carries out a rename run one entry at a time: each id is taken from the list, its file is
 * renamed in place or copied into the save folder, and the outcome is written back under the same
 * id. A new name is checked before a path is built from it, then made unique, then handed to an
 * operation that does not replace files. A failure is thrown up to the loop, which marks that
 * entry and goes on.
 */
#include "rename_run.h"

#include "file_ops.h"

#include <stdexcept>

namespace invoice_renamer_gui {

namespace fs = std::filesystem;

namespace {

// A bare file name: anything else would leave the folder it is joined to.
void check_name(const std::string &new_name) {
    if (new_name.empty() || new_name == "." || new_name == ".." ||
        new_name.find('/') != std::string::npos
#ifdef _WIN32
        || new_name.find('\\') != std::string::npos
#endif
    )
        throw std::runtime_error("invalid file name: " + new_name);
}

struct Outcome {
    std::string new_name;
    std::string new_path; // empty when the file stayed where it was
};

// The name reported is read back from target, since _get_unique_path may have chosen another than
// the one proposed. The path stays empty, so the entry keeps pointing at its source.
Outcome copy_into(const std::string &save_directory, const FileList::RunTurn &turn,
                  const rename_engine::RenameEngine &engine) {
    check_name(turn.new_name);
    const std::string target = engine._get_unique_path(
        from_fs_path(to_fs_path(save_directory) / to_fs_path(turn.new_name)));
    rename_engine::copy_no_replace(to_fs_path(turn.path), to_fs_path(target));
    return {invoice_parser::last_component(target), {}};
}

Outcome rename_in_place(const FileList::RunTurn &turn, const rename_engine::RenameEngine &engine) {
    check_name(turn.new_name);
    const fs::path source = to_fs_path(turn.path);
    const fs::path target_path = source.parent_path() / to_fs_path(turn.new_name);
    std::error_code ec;
    // The file already has this name. Without the test _get_unique_path would find the name taken
    // by the file itself and choose another.
    if (fs::exists(source, ec) && fs::equivalent(source, target_path, ec))
        return {turn.new_name, {}};
    const std::string target = engine._get_unique_path(from_fs_path(target_path));
    rename_engine::rename_no_replace(source, to_fs_path(target));
    return {invoice_parser::last_component(target), target};
}

} // namespace

RunCounts run_rename(FileList &file_list, const std::vector<FileList::Id> &ids,
                     const std::string &save_directory, const rename_engine::RenameEngine &engine,
                     const std::atomic<bool> &stop, const RunProgress &progress) {
    RunCounts counts;
    const int n = static_cast<int>(ids.size());
    for (int i = 0; i < n; ++i) {
        if (stop)
            break;
        // A removed entry adds to neither count, but its position is used up: with the second of
        // three gone, progress reports 1 and 3 of 3.
        const std::optional<FileList::RunTurn> turn = file_list.take_for_run(ids[i]);
        if (!turn)
            continue;
        if (progress)
            progress(turn->name, i + 1, n);
        try {
            const Outcome outcome = save_directory.empty()
                                        ? rename_in_place(*turn, engine)
                                        : copy_into(save_directory, *turn, engine);
            file_list.apply_run_outcome(ids[i], "success",
                                        outcome.new_path.empty() ? nullptr : &outcome.new_path,
                                        &outcome.new_name);
            ++counts.success_count;
        } catch (...) {
            file_list.apply_run_outcome(ids[i], "error", nullptr, nullptr);
            ++counts.error_count;
        }
    }
    return counts;
}

} // namespace invoice_renamer_gui
