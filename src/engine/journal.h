#pragma once

// The journal of renames and copies, from which the last run can be taken back. One record is
// appended (and handed to the system) before each operation, so that a run cut short by a
// crash or a kill can be undone too. The window and the command line share one file.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rename_engine {

// The names under which the window keeps its data (QCoreApplication's organisation and
// application names): the journal's folder follows from them.
inline constexpr std::string_view APP_ORGANIZATION = "zazirov";
inline constexpr std::string_view APP_NAME = "invoice_renamer";
inline constexpr std::string_view JOURNAL_FILE_NAME = "rename-journal.jsonl";

// The folder that Qt's QStandardPaths::AppDataLocation gives for those names, computed without
// Qt: $XDG_DATA_HOME (else ~/.local/share) on Linux, %APPDATA% on Windows, ~/Library/Application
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
    std::string op; // "rename" or "copy"
    std::string old_path;
    std::string new_path;
    FileStamp stamp;                // of the source, before the operation
    std::optional<FileStamp> after; // of the result, when the operation was seen to end
};

struct JournalRun {
    std::string id;
    std::string mode; // "rename" or "copy"
    std::vector<JournalOperation> operations;
};

class Journal {
public:
    static constexpr int KEEP_RUNS = 20;

    explicit Journal(std::string path);

    const std::string &path() const { return path_; }

    // Opens a new run: drops all but the last KEEP_RUNS - 1 runs, then appends the run's
    // header. Throws std::runtime_error (with a message for the user) when the file cannot be
    // written.
    void begin_run(std::string_view mode);
    // Appends one operation of the open run; returns its sequence number. Throws on failure.
    std::uint64_t record(const std::string &op, const std::string &old_path,
                         const std::string &new_path, const FileStamp &stamp);
    // Appends that the operation ended with this result; failures are ignored (undo then falls
    // back to the stamp taken before).
    void record_done(std::uint64_t seq, const FileStamp &after) noexcept;
    void end_run() noexcept;

    // The newest run that has not been undone, with its operations in order.
    std::optional<JournalRun> last_run() const;
    // Marks a run as undone, so that the next undo takes the one before it.
    void mark_undone(const std::string &run_id);

private:
    void append(const std::string &line);

    std::string path_;
    std::string run_id_;
    std::uint64_t next_seq_ = 1;
};

// Taking a run back.
enum class UndoResult {
    RESTORED,      // a renamed file got its old name back
    REMOVED,       // a copy was deleted
    NOTHING_TO_DO, // the operation never happened (the run was cut short before it)
    LEFT_ALONE,    // changed since, or in the way: `reason` says why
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
    std::string run_id;
    std::string mode;
    std::vector<UndoItem> items; // newest operation first
};

// Takes the last run back, newest operation first: a renamed file goes back to its old name when
// it is still where the run put it, unchanged (same size and time), and the old name is free; a
// copy is deleted only when unchanged; anything else is left alone with its reason. A dry run
// says what would be done and changes nothing. Throws when the journal cannot be read.
UndoReport undo_last_run(Journal &journal, bool dry_run);

} // namespace rename_engine
