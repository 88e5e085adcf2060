// The journal of renames and copies, and undo.
#include "journal.h"

#include "file_ops.h"
#include "plan.h"
#include "text_util.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <process.h>
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rename_engine {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

#ifdef _WIN32
// Keeps a log of renames and copies, one JSON object per line, and takes the newest run back from
// it. A run opens with a header from begin_run, which must come before record; record_done then
// adds the file's stamp after the operation, and mark_undone closes the run. Reading joins these
// lines by run id and sequence number. Undo works from the last operation to the first and leaves
// a file alone when it no longer fits what was recorded, except for a copy cut short.
std::string env_utf8(const wchar_t *name) {
    const wchar_t *value = _wgetenv(name);
    return value ? from_fs_path(fs::path(value)) : std::string();
}
#else
// Unset and empty variables give the same result, so callers need only test for empty.
std::string env_text(const char *name) {
    const char *value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The user database is asked only when HOME is unset or empty. The result may still be empty, and
// callers must check for that.
std::string home_directory() {
    std::string home = env_text("HOME");
    if (home.empty())
        if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
            home = pw->pw_dir;
    return home;
}
#endif

// Paths are any bytes on POSIX; JSON holds only UTF-8, so other names travel in hexadecimal.
void put_path(json &j, const char *key, const std::string &path) {
    if (invoice_parser::is_valid_utf8(path)) {
        j[key] = path;
        return;
    }
    static const char *const digits = "0123456789abcdef";
    std::string hex;
    // The bytes must be unsigned, as a negative char would give a negative index. Each byte
    // becomes two digits, high half first: 0xE9 gives "e9".
    for (const unsigned char c : path) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    // The key's suffix tells get_path which form it reads, so a plain path that looks like
    // hexadecimal is not decoded.
    j[std::string(key) + "_hex"] = hex;
}

// Gives an empty string when neither form is present; last_run drops an operation with such a
// path.
std::string get_path(const json &j, const char *key) {
    if (const auto it = j.find(key); it != j.end() && it->is_string())
        return it->get<std::string>();
    const auto it = j.find(std::string(key) + "_hex");
    if (it == j.end() || !it->is_string())
        return {};
    const std::string hex = it->get<std::string>();
    // Fits the lower-case digits put_path writes: 'e' gives 101 - 97 + 10 = 14 and '9' gives 9, so
    // "e9" becomes 14 * 16 + 9 = 233.
    const auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string path;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        path += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
    return path;
}

// Time alone could repeat: the process id separates programs that start in the same microsecond,
// and the counter separates runs within one process.
std::string new_run_id() {
    static std::atomic<unsigned> serial{0};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
#ifdef _WIN32
    const long long pid = _getpid();
#else
    const long long pid = ::getpid();
#endif
    return std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(now).count()) +
           "-" + std::to_string(pid) + "-" + std::to_string(serial++);
}

// Undo may run from another working folder: the journal holds whole paths.
std::string absolute_text(const std::string &path) {
    std::error_code ec;
    const fs::path whole = fs::absolute(to_fs_path(path), ec);
    // Normalising works on the text alone, so "/a/b/../c.pdf" becomes "/a/c.pdf" without a look at
    // the disk. If no absolute path can be had, the path is kept as given.
    return ec ? path : from_fs_path(whole.lexically_normal());
}

std::runtime_error write_failure(const std::error_code &ec, const std::string &path) {
    return std::runtime_error(failure_reason(ec, path, path) + "（" + path + "）");
}

// A journal that does not exist yet gives an empty list, while one that exists but cannot be
// opened throws, so an unreadable journal is not mistaken for an empty one.
std::vector<json> read_records(const std::string &path) {
    std::vector<json> records;
    std::ifstream in(to_fs_path(path), std::ios::binary);
    if (!in) {
        std::error_code ec;
        if (fs::exists(to_fs_path(path), ec))
            throw std::runtime_error("无法读取撤销记录（" + path + "）");
        return records;
    }
    std::string line;
    while (std::getline(in, line)) {
        // A line cut short by a crash is passed over.
        json j = json::parse(line, nullptr, false);
        // With exceptions turned off, a bad line comes back as discarded and the loop goes on to
        // the next.
        if (!j.is_discarded() && j.is_object() && j.contains("type") && j.contains("run"))
            records.push_back(std::move(j));
    }
    return records;
}

// One line to the end of the file, in one write, handed to the system before returning: a
// killed program loses nothing written.
void append_line(const std::string &path, const std::string &line) {
#ifdef _WIN32
    // Append access without general write access makes the system put the data at the end of the
    // file. The sharing flags let another process have the journal open for reading or writing
    // too.
    const HANDLE h =
        CreateFileW(to_fs_path(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw write_failure(
            std::error_code(static_cast<int>(GetLastError()), std::system_category()), path);
    DWORD written = 0;
    const BOOL ok = WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
                    written == line.size();
    // Saved before CloseHandle, which may change the thread's last error.
    const DWORD error = GetLastError();
    CloseHandle(h);
    if (!ok)
        throw write_failure(std::error_code(static_cast<int>(error), std::system_category()), path);
#else
    // O_APPEND moves to the end of the file for each write, even when another process has added
    // lines. Mode 0600 keeps a newly created journal to its owner; an existing file keeps its
    // mode.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw write_failure(std::error_code(errno, std::generic_category()), path);
    std::size_t done = 0;
    int error = 0;
    // A write may take fewer bytes than asked: of 100 bytes, a first write of 60 leaves the next
    // round to start at byte 60 with 40 to go. An interrupted call is repeated.
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Closing can report a write error that was held back; an earlier error is kept, as it is
    // nearer the cause.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        throw write_failure(std::error_code(error, std::generic_category()), path);
#endif
}

json stamp_json(const FileStamp &s) {
    return json{{"size", s.size}, {"mtime", s.mtime}};
}

// Reads the two values from the top level of a record, where record and record_done merge them. A
// missing or non-integer value gives none.
std::optional<FileStamp> stamp_from(const json &j) {
    if (!j.contains("size") || !j.contains("mtime") || !j["size"].is_number_integer() ||
        !j["mtime"].is_number_integer())
        return std::nullopt;
    return FileStamp{j["size"].get<std::uint64_t>(), j["mtime"].get<std::int64_t>()};
}

// Looks at the entry itself and not where a link leads, so a dangling link still counts as holding
// the name.
bool entry_exists(const std::string &path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(to_fs_path(path), ec));
}

// A copy cut short: shorter than the source and holding exactly its first bytes.
bool is_partial_copy_of(const std::string &copy, const std::string &source) {
    std::ifstream a(to_fs_path(copy), std::ios::binary);
    std::ifstream b(to_fs_path(source), std::ios::binary);
    if (!a || !b)
        return false;
    std::error_code ec;
    const auto copy_size = fs::file_size(to_fs_path(copy), ec);
    if (ec)
        return false;
    const auto source_size = fs::file_size(to_fs_path(source), ec);
    // A copy of full length is not cut short, so equal sizes are refused. An empty copy of a
    // non-empty source passes.
    if (ec || copy_size >= source_size)
        return false;
    char x[1 << 14], y[1 << 14];
    // Only as many bytes are read from the source as the copy gave, which keeps the two in step. A
    // copy of 20000 bytes is compared as 16384 and then 3616; the short read ends the loop after
    // its bytes are checked.
    while (a) {
        a.read(x, sizeof x);
        const std::streamsize n = a.gcount();
        b.read(y, n);
        if (b.gcount() != n || !std::equal(x, x + n, y))
            return false;
    }
    return true;
}

// Makes the same checks in a dry run but leaves the disk alone. The order matters: first whether
// the new path is there, then whether it is still the recorded file, and only then whether the old
// name is free.
UndoItem undo_one(const JournalOperation &op, bool dry_run) {
    UndoItem item{op.op, op.old_path, op.new_path, UndoResult::LEFT_ALONE, {}};
    const auto left_alone = [&item](std::string reason) {
        item.result = UndoResult::LEFT_ALONE;
        item.reason = std::move(reason);
        return item;
    };
    if (!entry_exists(op.new_path)) {
        if (op.op == "copy" || entry_exists(op.old_path)) {
            item.result = UndoResult::NOTHING_TO_DO; // the run ended before this operation
            return item;
        }
        return left_alone("文件已不存在");
    }
    const std::optional<FileStamp> now = stamp_file(op.new_path);
    // Either stamp will do, because a run cut short may have no stamp from after the operation.
    // Something that is not a regular file has no stamp and counts as changed.
    const bool unchanged = now && (*now == op.stamp || (op.after && *now == *op.after));

    if (op.op == "copy") {
        // A partial copy is accepted only without a done record: once the copy was finished, a
        // shorter file means that it was changed later.
        if (!unchanged && !(!op.after && now && is_partial_copy_of(op.new_path, op.old_path)))
            return left_alone("文件已被修改");
        if (!dry_run) {
            std::error_code ec;
            if (!fs::remove(to_fs_path(op.new_path), ec) || ec)
                return left_alone(failure_reason(ec, op.new_path, op.new_path));
        }
        item.result = UndoResult::REMOVED;
        return item;
    }

    if (!unchanged)
        return left_alone("文件已被修改");
    if (entry_exists(op.old_path)) {
        // Both names lead to the one file when a rename by link and unlink was cut short.
        std::error_code ec;
        // On an error equivalent gives false, so in doubt both names are left alone.
        if (!fs::equivalent(to_fs_path(op.old_path), to_fs_path(op.new_path), ec))
            return left_alone("原文件名已被占用");
        // Only the new name goes; the file lives on under the old one.
        if (!dry_run && (!fs::remove(to_fs_path(op.new_path), ec) || ec))
            return left_alone(failure_reason(ec, op.new_path, op.new_path));
        item.result = UndoResult::RESTORED;
        return item;
    }
    if (!dry_run) {
        try {
            // The old name may have been taken since the check above, so this must be the rename
            // that does not replace.
            rename_no_replace(to_fs_path(op.new_path), to_fs_path(op.old_path));
        } catch (const fs::filesystem_error &e) {
            return left_alone(failure_reason(e.code(), op.new_path, op.old_path));
        }
    }
    item.result = UndoResult::RESTORED;
    return item;
}

} // namespace

// Works out the path without creating the folder; begin_run does that. Empty means that no base
// folder was found.
std::string app_data_directory() {
    std::string base;
#ifdef _WIN32
    base = env_utf8(L"APPDATA");
#elif defined(__APPLE__)
    const std::string home = home_directory();
    if (!home.empty())
        base = home + "/Library/Application Support";
#else
    base = env_text("XDG_DATA_HOME");
    if (!base.empty() && base.front() != '/')
        base.clear(); // a relative value is ignored, as the XDG rules say
    // Reached when the variable is unset, empty or relative.
    if (base.empty()) {
        const std::string home = home_directory();
        if (!home.empty())
            base = home + "/.local/share";
    }
#endif
    if (base.empty())
        return {};
    return join_path(join_path(base, APP_ORGANIZATION), APP_NAME);
}

// An unknown folder stays an empty path, which begin_run turns into an error.
std::string default_journal_path() {
    const std::string dir = app_data_directory();
    return dir.empty() ? std::string() : join_path(dir, JOURNAL_FILE_NAME);
}

// Follows links, so a link to a regular file gets the stamp of its target. The time's unit and
// starting point depend on the platform, so stamps are only good for comparing with others made
// here.
std::optional<FileStamp> stamp_file(const std::string &path) {
#ifdef _WIN32
    std::error_code ec;
    const fs::path p = to_fs_path(path);
    if (!fs::is_regular_file(p, ec))
        return std::nullopt;
    const auto size = fs::file_size(p, ec);
    if (ec)
        return std::nullopt;
    const auto mtime = fs::last_write_time(p, ec);
    if (ec)
        return std::nullopt;
    return FileStamp{size, static_cast<std::int64_t>(mtime.time_since_epoch().count())};
#else
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
#if defined(__APPLE__)
    const struct timespec m = st.st_mtimespec;
#else
    const struct timespec m = st.st_mtim;
#endif
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005. The cast comes
    // before the multiplication so that it is done in 64 bits.
    return FileStamp{static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(m.tv_sec) * 1000000000 + m.tv_nsec};
#endif
}

Journal::Journal(std::string path) : path_(std::move(path)) {}

// The line break is added here, so the text must hold none; dump without an indent keeps a record
// on one line.
void Journal::append(const std::string &line) {
    append_line(path_, line + "\n");
}

// Prepares the folder and the file before the first operation. It throws when the journal cannot
// be written, which lets a caller stop before touching any file.
void Journal::begin_run(std::string_view mode) {
    if (path_.empty())
        throw std::runtime_error("找不到保存撤销记录的文件夹");
    const fs::path file = to_fs_path(path_);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec)
        throw write_failure(ec, from_fs_path(file.parent_path()));

    // Keep the newest runs only, so that the file stays small.
    const std::vector<json> records = read_records(path_);
    std::vector<std::string> order;
    for (const json &r : records)
        if (r["type"] == "run")
            order.push_back(r["run"].get<std::string>());
    // Leaves room for the run about to start: if KEEP_RUNS were 3 and four runs were stored, the
    // last two would stay and the new one would make three. The size test also keeps the iterator
    // within the vector.
    if (order.size() >= static_cast<std::size_t>(KEEP_RUNS)) {
        const std::unordered_set<std::string> kept(order.end() - (KEEP_RUNS - 1), order.end());
        std::string text;
        for (const json &r : records)
            if (r["run"].is_string() && kept.contains(r["run"].get<std::string>()))
                text += r.dump() + "\n";
        // Written beside the journal and then renamed over it, so a write that fails leaves the
        // old journal whole.
        const std::string temporary = path_ + ".tmp";
        {
            // The enclosing block closes the file before the rename, since Windows may refuse to
            // rename an open file.
            std::ofstream out(to_fs_path(temporary), std::ios::binary | std::ios::trunc);
            out << text;
            // Flushed before the check, so that buffered text that cannot be written shows up as a
            // failure.
            out.flush();
            if (!out)
                throw write_failure(std::make_error_code(std::errc::io_error), temporary);
        }
        fs::rename(to_fs_path(temporary), file, ec);
        if (ec) {
            fs::remove(to_fs_path(temporary), ec);
            throw write_failure(ec, path_);
        }
    }

    run_id_ = new_run_id();
    // Numbers start again in each run, so they identify an operation only together with the run
    // id.
    next_seq_ = 1;
    json header{{"type", "run"}, {"run", run_id_}, {"mode", std::string(mode)}};
    append(header.dump());
}

// Returns the number that record_done needs for the same operation. It throws if the line cannot
// be written, so the caller can hold back an operation the journal does not know.
std::uint64_t Journal::record(const std::string &op, const std::string &old_path,
                              const std::string &new_path, const FileStamp &stamp) {
    const std::uint64_t seq = next_seq_++;
    json j{{"type", "op"}, {"run", run_id_}, {"seq", seq}, {"op", op}};
    put_path(j, "old", absolute_text(old_path));
    put_path(j, "new", absolute_text(new_path));
    j.update(stamp_json(stamp));
    append(j.dump());
    return seq;
}

// Failures are swallowed because the file operation is already over; without this line undo falls
// back on the stamp given to record.
void Journal::record_done(std::uint64_t seq, const FileStamp &after) noexcept {
    try {
        json j{{"type", "done"}, {"run", run_id_}, {"seq", seq}};
        j.update(stamp_json(after));
        append(j.dump());
    } catch (...) {
    }
}

void Journal::end_run() noexcept {
    run_id_.clear();
}

// Rebuilds the runs from the lines in file order and returns the newest one that has operations
// and is not marked undone. Operations whose run has no header are ignored.
std::optional<JournalRun> Journal::last_run() const {
    const std::vector<json> records = read_records(path_);
    std::vector<std::string> order;
    std::unordered_map<std::string, JournalRun> runs;
    // Per run, the index of each operation by its sequence number, for its done record.
    std::unordered_map<std::string, std::unordered_map<std::uint64_t, std::size_t>> index_of;
    std::unordered_set<std::string> undone;
    for (const json &r : records) {
        if (!r["run"].is_string() || !r["type"].is_string())
            continue;
        const std::string id = r["run"].get<std::string>();
        const std::string type = r["type"].get<std::string>();
        const bool has_seq = r.contains("seq") && r["seq"].is_number_unsigned();
        // Looked up before the header branch may insert, which can invalidate the iterator; only
        // the op and done branches use it.
        const auto run = runs.find(id);
        if (type == "run") {
            order.push_back(id);
            runs[id] = JournalRun{id, r.value("mode", std::string("rename")), {}};
        } else if (type == "op" && run != runs.end() && has_seq) {
            JournalOperation op;
            op.op = r.value("op", std::string());
            op.old_path = get_path(r, "old");
            op.new_path = get_path(r, "new");
            const auto stamp = stamp_from(r);
            if ((op.op != "rename" && op.op != "copy") || op.old_path.empty() ||
                op.new_path.empty() || !stamp)
                continue;
            op.stamp = *stamp;
            // Noted before the push_back, while the size is the new operation's position. An index
            // stays valid when the vector grows, where a pointer would not.
            index_of[id][r["seq"].get<std::uint64_t>()] = run->second.operations.size();
            run->second.operations.push_back(std::move(op));
        } else if (type == "done" && run != runs.end() && has_seq) {
            const auto &indices = index_of[id];
            const auto at = indices.find(r["seq"].get<std::uint64_t>());
            if (const auto stamp = stamp_from(r); stamp && at != indices.end())
                run->second.operations[at->second].after = *stamp;
        } else if (type == "undone") {
            undone.insert(id);
        }
    }
    // Given runs A, B and C in that order, with C undone and B without operations, this returns A.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (!undone.contains(*it) && !runs[*it].operations.empty())
            return runs[*it];
    return std::nullopt;
}

// Adds a line and removes nothing; the run's records stay until begin_run trims the file.
void Journal::mark_undone(const std::string &run_id) {
    append(json{{"type", "undone"}, {"run", run_id}}.dump());
}

UndoReport undo_last_run(Journal &journal, bool dry_run) {
    UndoReport report;
    const std::optional<JournalRun> run = journal.last_run();
    if (!run)
        return report;
    report.found = true;
    report.run_id = run->id;
    report.mode = run->mode;
    // Later operations may depend on earlier ones: if b became c and then a became b, b must go
    // back to a before c can return to b.
    for (auto it = run->operations.rbegin(); it != run->operations.rend(); ++it)
        report.items.push_back(undo_one(*it, dry_run));
    // Marked even when some files were left alone, so the next undo takes the run before this one.
    // Writing it last lets an undo that was killed midway be run again, with the finished items
    // then counting as nothing to do.
    if (!dry_run)
        journal.mark_undone(run->id);
    return report;
}

} // namespace rename_engine
