#pragma once

// The journal of renames and copies, from which the last run can be taken back. One record is
// appended (and handed to the system) before each operation, so that a run cut short by a
// crash or a kill can be undone too. The window and the command line share one file, private
// to the user, and one lock beside it.
#include "data_folder.h"
#include "file_ops.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace rename_engine {

// The names under which the window keeps its data (QCoreApplication's organisation and
// application names): the journal's folder follows from them.
inline constexpr std::string_view APP_ORGANIZATION = "zazirov";
inline constexpr std::string_view APP_NAME = "invoice_renamer";
inline constexpr std::string_view JOURNAL_FILE_NAME = "rename-journal.jsonl";

// The folder beside the program when it runs portable (data_folder.h); else the folder that
// Qt's QStandardPaths::AppDataLocation gives for those names, computed without Qt:
// $XDG_DATA_HOME (else ~/.local/share) on Linux, %APPDATA% on Windows, ~/Library/Application
// Support on macOS, followed by <organisation>/<application>. Empty when none is known.
std::string app_data_directory();
// app_data_directory()/JOURNAL_FILE_NAME; empty when the folder is unknown.
std::string default_journal_path();

// Size and modification time of a regular file (links followed).
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t mtime = 0; // nanoseconds (POSIX) or the file system's ticks (Windows)
    bool operator==(const FileStamp &) const = default;
};
std::optional<FileStamp> stamp_file(const std::string &path);

struct JournalOperation {
    std::uint64_t seq = 0;
    std::string op; // "rename" or "copy"
    std::string old_path;
    std::string new_path;
    FileStamp stamp;                      // of the source, before the operation
    std::optional<FileIdentity> identity; // of the file the run made or moved, when recorded
    std::optional<FileStamp> after;       // of the result, when the operation was seen to end
    bool undone = false;                  // all_runs() only: taken back
};

struct JournalRun {
    std::string id;
    std::string mode;                             // "rename" or "copy"
    std::string save_directory;                   // copy runs: where every copy must lie
    std::vector<std::string> created_directories; // made by the run, parents first
    std::vector<JournalOperation> operations;     // those not yet taken back, in order
};

// Another run or undo holds the journal: nothing was touched.
struct JournalBusy : std::runtime_error {
    JournalBusy();
};

// The lock beside the journal (its path and ".lock"), held by a run from its first record to
// its end and by an undo from its reading to its last record, so that runs and undos of any
// process (the window's and the command line's) never overlap. Taken without waiting: throws
// JournalBusy when held elsewhere, std::runtime_error when it cannot be made. Released on
// destruction and when the process ends, however it ends.
class JournalLock {
public:
    explicit JournalLock(const std::string &journal_path);
    ~JournalLock();
    JournalLock(const JournalLock &) = delete;
    JournalLock &operator=(const JournalLock &) = delete;

private:
#ifdef _WIN32
    void *handle_ = nullptr;
#else
    int fd_ = -1;
#endif
};

class Journal {
public:
    // At most this many runs are kept (and undone), and past MAX_BYTES only the newest runs
    // that fit half of it (the newest whole, however large). A run reads the journal from its
    // end, at most SCAN_BYTES (or its last run) unless it trims, so that a small run's cost does
    // not grow with the journal.
    static constexpr int KEEP_RUNS = 20;
    static constexpr std::uint64_t MAX_BYTES = 16ULL << 20;
    static constexpr std::uint64_t SCAN_BYTES = 1ULL << 20;

    explicit Journal(std::string path);

    const std::string &path() const { return path_; }

    // Opens a new run under the lock (JournalBusy when another holds it): drops the oldest
    // runs past the limits, then appends the run's header and the folders it made. Throws
    // std::runtime_error (with a message for the user) when the file cannot be written.
    void begin_run(std::string_view mode, const std::string &save_directory = {},
                   const std::vector<std::string> &created_directories = {});
    // Appends one operation of the open run; returns its sequence number. Throws on failure.
    std::uint64_t record(const std::string &op, const std::string &old_path,
                         const std::string &new_path, const FileStamp &stamp,
                         const std::optional<FileIdentity> &identity = std::nullopt);
    // Appends which file a copy made, before its content is written. Throws on failure.
    void record_made(std::uint64_t seq, const FileIdentity &identity);
    // Appends that the operation ended with this result; failures are ignored (undo then falls
    // back to what was recorded before).
    void record_done(std::uint64_t seq, const FileStamp &after,
                     const std::optional<FileIdentity> &identity) noexcept;
    // Closes the run and releases the lock.
    void end_run() noexcept;
    // The open run's id; empty outside a run.
    const std::string &run_id() const { return run_id_; }

    // The newest run with operations not yet taken back, read from the journal's end.
    std::optional<JournalRun> last_run() const;
    // Every run the journal keeps, oldest first, with all its operations, those taken back
    // marked `undone` (the register of filed invoices follows the journal by it).
    std::vector<JournalRun> all_runs() const;
    // Marks one operation of a run as taken back. Throws on failure.
    void mark_undone(const std::string &run_id, std::uint64_t seq);

private:
    void append(const std::string &line);
    // Rewrites the journal to hold its bytes from `offset` on (the start of a line).
    void keep_from(std::uint64_t offset);

    std::string path_;
    std::string run_id_;
    std::uint64_t next_seq_ = 1;
    std::unique_ptr<JournalLock> lock_;
};

// The operation's result is at its new name as the run left it: a regular file (not a link),
// the identity recorded, the source's size and time or those recorded when it ended. A copy cut
// short, a rename never made, or a file changed since is not.
bool operation_completed(const JournalOperation &op);

// Taking a run back.
enum class UndoResult {
    RESTORED,      // a renamed file got its old name back
    REMOVED,       // a copy was deleted
    NOTHING_TO_DO, // the operation never happened (the run was cut short before it)
    LEFT_ALONE,    // changed since, in the way, or not the run's own: `reason` says why
};

struct UndoItem {
    std::string op;
    std::string old_path;
    std::string new_path;
    UndoResult result = UndoResult::LEFT_ALONE;
    std::string reason; // LEFT_ALONE only, in Chinese
};

struct UndoReport {
    bool found = false; // false: there is no run to undo
    // The journal no longer holds the run that was confirmed as it was: nothing was done.
    bool changed = false;
    std::string run_id;
    std::string mode;
    std::vector<UndoItem> items;                  // newest operation first
    std::vector<std::string> removed_directories; // folders of a copy run, emptied and removed
};

// Takes the last run back, newest operation first, under the journal's lock (JournalBusy when a
// run or another undo holds it). A renamed file goes back to its old name when it is the file
// the run moved (same identity, not a link), unchanged, and the old name is free; a copy is
// deleted only when it is the file the run made, unchanged, and its source is still there as it
// was; a record that does not fit its run (paths outside it, extensions the run never handles)
// is skipped. Anything else is left alone with its reason and stays to be taken back later.
// Folders a copy run made are removed once empty. A dry run says what would be done and
// changes nothing. Throws std::runtime_error when the journal cannot be read or written.
UndoReport undo_last_run(Journal &journal, bool dry_run);
// The same, for a run read before (a confirmation shown meanwhile): done only when the journal
// still holds that run with the same operations left, else `changed` is set and nothing done.
UndoReport undo_run(Journal &journal, const JournalRun &confirmed);
// What undo_last_run would do with `run`, without the lock; nothing changes.
UndoReport preview_undo(const JournalRun &run);

} // namespace rename_engine
