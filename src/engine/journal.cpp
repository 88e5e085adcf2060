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
#include <sys/file.h>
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
template <typename Json> void put_path(Json &j, const char *key, const std::string &path) {
    if (invoice_parser::is_valid_utf8(path)) {
        j[key] = path;
        return;
    }
    static const char *const digits = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : path) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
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
    // A failure without a code of its own never reads as the system's "Success".
    const std::string why = ec ? failure_reason(ec, path, path) : std::string("写入失败");
    return std::runtime_error(why + "（" + path + "）");
}

#ifndef _WIN32
std::runtime_error errno_failure(int error, const std::string &path) {
    return write_failure(std::error_code(error, std::generic_category()), path);
}
#endif

using ordered = nlohmann::ordered_json;

// A line that is a run's header: records are written with "type" first, older ones with their
// keys sorted, and the quoted pair cannot occur inside an escaped path.
bool may_be_header(std::string_view line) {
    return line.find("\"type\":\"run\"") != std::string_view::npos;
}

std::optional<json> parse_record(std::string_view line) {
    json j = json::parse(line.begin(), line.end(), nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("type") || !j.contains("run") ||
        !j["type"].is_string() || !j["run"].is_string())
        return std::nullopt;
    return j;
}

// The journal's lines from its end backwards, each with the offset where it starts; a line cut
// short at the very end (no newline yet) is handed over too, and the parser passes it over.
class BackwardLines {
public:
    explicit BackwardLines(const std::string &path) : in_(to_fs_path(path), std::ios::binary) {
        if (!in_) {
            std::error_code ec;
            if (fs::exists(to_fs_path(path), ec))
                throw std::runtime_error("无法读取撤销记录（" + path + "）");
            return;
        }
        in_.seekg(0, std::ios::end);
        const std::streamoff end = in_.tellg();
        position_ = end > 0 ? static_cast<std::uint64_t>(end) : 0;
        size_ = position_;
    }
    std::uint64_t size() const { return size_; }

    // False at the start of the file.
    bool next(std::string &line, std::uint64_t &start) {
        bool ended = false; // the newline that ends the line has been taken off
        for (;;) {
            if (!ended) {
                if (!buffer_.empty()) {
                    if (buffer_.back() == '\n')
                        buffer_.pop_back();
                    ended = true;
                } else if (position_ == 0) {
                    return false;
                }
            }
            if (ended) {
                const auto nl = buffer_.rfind('\n');
                if (nl != std::string::npos) {
                    line.assign(buffer_, nl + 1);
                    start = position_ + nl + 1;
                    buffer_.resize(nl + 1);
                    return true;
                }
                if (position_ == 0) {
                    line.swap(buffer_);
                    buffer_.clear();
                    start = 0;
                    return true;
                }
            }
            const std::uint64_t chunk = std::min<std::uint64_t>(position_, 1 << 16);
            position_ -= chunk;
            std::string block(chunk, '\0');
            in_.seekg(static_cast<std::streamoff>(position_));
            in_.read(block.data(), static_cast<std::streamsize>(chunk));
            if (in_.gcount() != static_cast<std::streamsize>(chunk))
                throw std::runtime_error("无法读取撤销记录");
            buffer_.insert(0, block);
        }
    }

private:
    std::ifstream in_;
    std::uint64_t position_ = 0; // the file's bytes before `buffer_`
    std::uint64_t size_ = 0;
    std::string buffer_;
};

#ifndef _WIN32
int open_journal(const std::string &path) {
    return ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}
#endif

// One line to the end of the file, on a line of its own (after a line that a crash left
// unfinished, a newline first), in one write, handed to the system before returning: a killed
// program loses nothing written. A write that fails is cut away again.
void append_line(const std::string &path, const std::string &line) {
#ifdef _WIN32
    const HANDLE h = CreateFileW(to_fs_path(path).c_str(), FILE_APPEND_DATA | GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw write_failure(
            std::error_code(static_cast<int>(GetLastError()), std::system_category()), path);
    std::string text = line;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h, &size) && size.QuadPart > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>((size.QuadPart - 1) & 0xffffffff);
        at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
        char last = '\n';
        DWORD got = 0;
        if (ReadFile(h, &last, 1, &got, &at) && got == 1 && last != '\n')
            text.insert(0, 1, '\n');
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size();
    const DWORD error = GetLastError();
    if (!ok) {
        SetFilePointerEx(h, size, nullptr, FILE_BEGIN);
        SetEndOfFile(h);
    }
    CloseHandle(h);
    if (!ok)
        throw write_failure(std::error_code(static_cast<int>(error ? error : ERROR_WRITE_FAULT),
                                            std::system_category()),
                            path);
#else
    const int fd = open_journal(path);
    if (fd < 0)
        throw errno_failure(errno, path);
    std::string text = line;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        throw errno_failure(error, path);
    }
    if (st.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
            text.insert(0, 1, '\n');
    }
    std::size_t done = 0;
    int error = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (n == 0) {
            error = ENOSPC;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    if (error != 0 && done > 0) [[maybe_unused]]
        const int cut = ::ftruncate(fd, st.st_size);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        throw errno_failure(error, path);
#endif
}

ordered stamp_json(const FileStamp &s) {
    return ordered{{"size", s.size}, {"mtime", s.mtime}};
}

void put_identity(ordered &j, const FileIdentity &id) {
    j["dev"] = id.volume;
    j["ino"] = id.index;
}

std::optional<FileIdentity> identity_from(const json &j) {
    if (!j.contains("dev") || !j.contains("ino") || !j["dev"].is_number_unsigned() ||
        !j["ino"].is_number_unsigned())
        return std::nullopt;
    return FileIdentity{j["dev"].get<std::uint64_t>(), j["ino"].get<std::uint64_t>()};
}

// Reads the two values from the top level of a record, where record and record_done merge them. A
// missing or non-integer value gives none.
std::optional<FileStamp> stamp_from(const json &j) {
    if (!j.contains("size") || !j.contains("mtime") || !j["size"].is_number_integer() ||
        !j["mtime"].is_number_integer())
        return std::nullopt;
    return FileStamp{j["size"].get<std::uint64_t>(), j["mtime"].get<std::int64_t>()};
}

std::optional<std::uint64_t> seq_of(const json &j) {
    if (j.contains("seq") && j["seq"].is_number_unsigned())
        return j["seq"].get<std::uint64_t>();
    return std::nullopt;
}

// What a name holds, the name itself (never what a link points to).
enum class EntryKind { NONE, REGULAR, OTHER };

EntryKind entry_kind(const std::string &path) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(to_fs_path(path), ec);
    if (!fs::exists(st))
        return EntryKind::NONE;
    return fs::is_regular_file(st) ? EntryKind::REGULAR : EntryKind::OTHER;
}

// Size and time of the regular file at `path` itself, a link not followed.
std::optional<FileStamp> stamp_entry(const std::string &path) {
    if (entry_kind(path) != EntryKind::REGULAR)
        return std::nullopt;
    return stamp_file(path);
}

// A regular file opened for reading that can never block (a FIFO or device put at the name is
// refused before and after opening); nullopt otherwise.
std::optional<std::ifstream> open_regular(const std::string &path) {
#ifndef _WIN32
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular)
        return std::nullopt;
#else
    std::error_code ec;
    if (!fs::is_regular_file(to_fs_path(path), ec))
        return std::nullopt;
#endif
    std::ifstream in(to_fs_path(path), std::ios::binary);
    if (!in)
        return std::nullopt;
    return in;
}

// The bytes of `copy` equal those of `source` at the same places: all of them when the copy is
// shorter (a copy cut short) or `whole` is set, else the first and last 64 KiB, which a stamp
// match leaves to check cheaply.
bool same_content(const std::string &copy, const std::string &source, std::uint64_t copy_size,
                  std::uint64_t source_size, bool whole) {
    auto a = open_regular(copy);
    auto b = open_regular(source);
    if (!a || !b || copy_size > source_size)
        return false;
    constexpr std::uint64_t EDGE = 1 << 16;
    const auto compare = [&](std::uint64_t from, std::uint64_t length) {
        a->seekg(static_cast<std::streamoff>(from));
        b->seekg(static_cast<std::streamoff>(from));
        char x[1 << 14], y[1 << 14];
        while (length > 0) {
            const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(length, sizeof x));
            a->read(x, n);
            b->read(y, n);
            if (a->gcount() != n || b->gcount() != n || !std::equal(x, x + n, y))
                return false;
            length -= static_cast<std::uint64_t>(n);
        }
        return true;
    };
    if (whole || copy_size < source_size || copy_size <= 2 * EDGE)
        return compare(0, copy_size);
    return compare(0, EDGE) && compare(copy_size - EDGE, EDGE);
}

std::string normal_text(const std::string &path) {
    return from_fs_path(to_fs_path(path).lexically_normal());
}

// `inner` is `outer` or lies under it.
bool lies_under(const std::string &inner, const std::string &outer) {
    if (outer.empty())
        return false;
    const fs::path o = to_fs_path(outer).lexically_normal();
    const fs::path i = to_fs_path(inner).lexically_normal();
    auto oi = o.begin(), ii = i.begin();
    for (; oi != o.end(); ++oi, ++ii) {
        if (oi->empty() && std::next(oi) == o.end())
            return true; // a trailing separator
        if (ii == i.end() || *oi != *ii)
            return false;
    }
    return true;
}

// A record fits its run: a rename stays in its folder, a copy lands under the run's save
// folder, and both names carry an extension the run handles. Else why not.
std::optional<std::string> misfit(const JournalOperation &op, const JournalRun &run) {
    const bool fits_names = invoice_parser::has_invoice_extension(op.old_path) &&
                            invoice_parser::has_invoice_extension(op.new_path) &&
                            to_fs_path(op.old_path).is_absolute() &&
                            to_fs_path(op.new_path).is_absolute();
    bool fits_place = false;
    if (op.op == "rename" && run.mode == "rename")
        fits_place = normal_text(folder_part(op.old_path)) == normal_text(folder_part(op.new_path));
    else if (op.op == "copy" && run.mode == "copy")
        fits_place = lies_under(folder_part(op.new_path), run.save_directory) &&
                     normal_text(op.new_path) != normal_text(run.save_directory);
    if (fits_names && fits_place)
        return std::nullopt;
    return std::string("撤销记录不符，已跳过");
}

UndoItem undo_one(const JournalOperation &op, const JournalRun &run, bool dry_run) {
    UndoItem item{op.op, op.old_path, op.new_path, UndoResult::LEFT_ALONE, {}};
    const auto left_alone = [&item](std::string reason) {
        item.result = UndoResult::LEFT_ALONE;
        item.reason = std::move(reason);
        return item;
    };
    if (const auto why = misfit(op, run))
        return left_alone(*why);

    const EntryKind at_new = entry_kind(op.new_path);
    if (at_new == EntryKind::NONE) {
        // The copy's folder gone (the save folder moved or renamed since): the copy went with
        // it, and is left for an undo once the folder is back, as a renamed file whose folder
        // moved is.
        if (std::error_code ec;
            op.op == "copy" && !fs::is_directory(to_fs_path(folder_part(op.new_path)), ec))
            return left_alone("保存目录已不存在");
        if (op.op == "copy" || entry_kind(op.old_path) != EntryKind::NONE) {
            item.result = UndoResult::NOTHING_TO_DO; // the run ended before this operation
            return item;
        }
        return left_alone("文件已不存在");
    }
    // A link, a folder or a FIFO at the name is not what the run made.
    if (at_new != EntryKind::REGULAR)
        return left_alone("文件已被替换");
    const std::optional<FileIdentity> identity = identity_of(op.new_path);
    if (op.identity && identity != op.identity)
        return left_alone("文件已被替换");
    const std::optional<FileStamp> now = stamp_entry(op.new_path);
    if (!now)
        return left_alone("文件已被替换");

    if (op.op == "copy") {
        // Only the file this run is known to have made: by identity, or by a completion record
        // where the system gives none.
        if (!op.identity && !op.after)
            return left_alone("无法确认是本次复制的文件");
        const std::optional<FileStamp> source = stamp_file(op.old_path);
        if (!source || entry_kind(op.old_path) == EntryKind::NONE)
            return left_alone("原文件已不存在");
        if (*source != op.stamp)
            return left_alone("原文件已被修改");
        const bool complete = *now == op.stamp || (op.after && *now == *op.after);
        // Never recorded complete: cut short, or stopped after its last byte before its times
        // were set. Its bytes are then compared in full.
        const bool unfinished = !op.after && now->size <= source->size;
        if (!(complete || unfinished) ||
            !same_content(op.new_path, op.old_path, now->size, source->size, !complete))
            return left_alone("文件已被修改");
        if (!dry_run) {
            std::error_code ec;
            if (identity_of(op.new_path) != identity)
                return left_alone("文件已被替换");
            if (!fs::remove(to_fs_path(op.new_path), ec) || ec)
                return left_alone(failure_reason(ec, op.new_path, op.new_path));
        }
        item.result = UndoResult::REMOVED;
        return item;
    }

    if (!(*now == op.stamp || (op.after && *now == *op.after)))
        return left_alone("文件已被修改");
    if (entry_kind(op.old_path) != EntryKind::NONE) {
        // Both names lead to the one file when a rename by link and unlink was cut short; a
        // link or anything else at the old name is in the way.
        if (entry_kind(op.old_path) != EntryKind::REGULAR || identity_of(op.old_path) != identity)
            return left_alone("原文件名已被占用");
        std::error_code ec;
        if (!dry_run && (!fs::remove(to_fs_path(op.new_path), ec) || ec))
            return left_alone(failure_reason(ec, op.new_path, op.new_path));
        item.result = UndoResult::RESTORED;
        return item;
    }
    if (!dry_run) {
        try {
            rename_no_replace(to_fs_path(op.new_path), to_fs_path(op.old_path));
        } catch (const fs::filesystem_error &e) {
            return left_alone(failure_reason(e.code(), op.new_path, op.old_path));
        }
    }
    item.result = UndoResult::RESTORED;
    return item;
}

// Builds a run from its header and its records (in file order); only operations not yet taken
// back are kept.
JournalRun assemble(const json &header, const std::vector<json> &records,
                    const std::unordered_set<std::string> &whole_runs_undone,
                    const std::unordered_set<std::uint64_t> &undone_seqs,
                    bool keep_undone = false) {
    JournalRun run;
    run.id = header["run"].get<std::string>();
    run.mode = header.value("mode", std::string("rename"));
    run.save_directory = get_path(header, "save");
    std::unordered_map<std::uint64_t, std::size_t> index_of;
    for (const json &r : records) {
        const std::string type = r["type"].get<std::string>();
        const auto seq = seq_of(r);
        if (type == "dir") {
            const std::string dir = get_path(r, "path");
            if (!dir.empty())
                run.created_directories.push_back(dir);
        } else if (type == "op" && seq) {
            JournalOperation op;
            op.seq = *seq;
            op.op = r.value("op", std::string());
            op.old_path = get_path(r, "old");
            op.new_path = get_path(r, "new");
            const auto stamp = stamp_from(r);
            if ((op.op != "rename" && op.op != "copy") || op.old_path.empty() ||
                op.new_path.empty() || !stamp || index_of.contains(*seq))
                continue;
            op.stamp = *stamp;
            op.identity = identity_from(r);
            index_of[*seq] = run.operations.size();
            run.operations.push_back(std::move(op));
        } else if ((type == "made" || type == "done") && seq) {
            const auto at = index_of.find(*seq);
            if (at == index_of.end())
                continue;
            JournalOperation &op = run.operations[at->second];
            if (const auto id = identity_from(r); id && !op.identity)
                op.identity = id;
            if (type == "done")
                if (const auto stamp = stamp_from(r))
                    op.after = *stamp;
        }
    }
    // Older journals name no save folder: the copies' own folder stands for it.
    if (run.mode == "copy" && run.save_directory.empty() && !run.operations.empty())
        run.save_directory = folder_part(run.operations.front().new_path);
    if (keep_undone) {
        for (JournalOperation &op : run.operations)
            op.undone = whole_runs_undone.contains(run.id) || undone_seqs.contains(op.seq);
        return run;
    }
    if (whole_runs_undone.contains(run.id))
        run.operations.clear();
    std::erase_if(run.operations,
                  [&](const JournalOperation &op) { return undone_seqs.contains(op.seq); });
    return run;
}

// The whole journal, read from its end like find_last_run but to its start (it holds at most
// KEEP_RUNS runs, MAX_BYTES).
std::vector<JournalRun> find_all_runs(const std::string &path) {
    BackwardLines lines(path);
    std::unordered_map<std::string, std::vector<json>> pending;
    std::unordered_set<std::string> whole_runs_undone;
    std::unordered_map<std::string, std::unordered_set<std::uint64_t>> undone;
    std::vector<JournalRun> runs;
    std::string line;
    std::uint64_t start = 0;
    while (lines.next(line, start)) {
        const auto record = parse_record(line);
        if (!record)
            continue;
        const std::string id = (*record)["run"].get<std::string>();
        const std::string type = (*record)["type"].get<std::string>();
        if (type == "undone") {
            if (const auto seq = seq_of(*record))
                undone[id].insert(*seq);
            else
                whole_runs_undone.insert(id);
        } else if (type == "run") {
            auto &records = pending[id];
            std::reverse(records.begin(), records.end());
            runs.push_back(assemble(*record, records, whole_runs_undone, undone[id], true));
            pending.erase(id);
        } else {
            pending[id].push_back(std::move(*record));
        }
    }
    std::reverse(runs.begin(), runs.end());
    return runs;
}

std::optional<JournalRun> find_last_run(const std::string &path) {
    BackwardLines lines(path);
    // Records of runs whose header has not been met yet, and the marks of what was taken back.
    std::unordered_map<std::string, std::vector<json>> pending;
    std::unordered_set<std::string> whole_runs_undone;
    std::unordered_map<std::string, std::unordered_set<std::uint64_t>> undone;
    std::string line;
    std::uint64_t start = 0;
    int headers = 0;
    while (headers < Journal::KEEP_RUNS && lines.next(line, start)) {
        const auto record = parse_record(line);
        if (!record)
            continue; // a line damaged by a crash hides nothing around it
        const std::string id = (*record)["run"].get<std::string>();
        const std::string type = (*record)["type"].get<std::string>();
        if (type == "undone") {
            if (const auto seq = seq_of(*record))
                undone[id].insert(*seq);
            else
                whole_runs_undone.insert(id);
        } else if (type == "run") {
            ++headers;
            auto &records = pending[id];
            std::reverse(records.begin(), records.end());
            JournalRun run = assemble(*record, records, whole_runs_undone, undone[id]);
            pending.erase(id);
            if (!run.operations.empty())
                return run;
        } else {
            pending[id].push_back(std::move(*record));
        }
    }
    return std::nullopt;
}

std::vector<std::uint64_t> pending_seqs(const JournalRun &run) {
    std::vector<std::uint64_t> seqs;
    for (const JournalOperation &op : run.operations)
        seqs.push_back(op.seq);
    return seqs;
}

UndoReport act(Journal &journal, const JournalRun &run, bool dry_run) {
    UndoReport report;
    report.found = true;
    report.run_id = run.id;
    report.mode = run.mode;
    for (auto it = run.operations.rbegin(); it != run.operations.rend(); ++it) {
        report.items.push_back(undo_one(*it, run, dry_run));
        const UndoResult result = report.items.back().result;
        if (!dry_run && result != UndoResult::LEFT_ALONE)
            journal.mark_undone(run.id, it->seq);
    }
    if (dry_run || run.mode != "copy")
        return report;
    // The folders the run made, deepest first, when nothing is left in them: the save folder
    // with its parents, and the folder for surplus copies inside it.
    for (auto it = run.created_directories.rbegin(); it != run.created_directories.rend(); ++it) {
        if (!lies_under(run.save_directory, *it) && !lies_under(*it, run.save_directory))
            continue;
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(to_fs_path(*it), ec)) &&
            fs::is_empty(to_fs_path(*it), ec) && !ec && fs::remove(to_fs_path(*it), ec))
            report.removed_directories.push_back(*it);
    }
    return report;
}

} // namespace

std::string app_data_directory() {
    if (std::string portable = portable_data_directory(); !portable.empty())
        return portable;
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

JournalBusy::JournalBusy() : std::runtime_error("另一个重命名或撤销正在进行，请稍后再试") {}

JournalLock::JournalLock(const std::string &journal_path) {
    const std::string path = journal_path + ".lock";
#ifdef _WIN32
    const HANDLE h = CreateFileW(to_fs_path(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw write_failure(
            std::error_code(static_cast<int>(GetLastError()), std::system_category()), path);
    OVERLAPPED whole{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        CloseHandle(h);
        throw JournalBusy();
    }
    handle_ = h;
#else
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0)
        throw errno_failure(errno, path);
    // A lock on the open file itself: each open holds its own, so two threads of one process
    // exclude each other too, and the system drops it when the process ends.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        if (error == EWOULDBLOCK)
            throw JournalBusy();
        throw errno_failure(error, path);
    }
#endif
}

JournalLock::~JournalLock() {
#ifdef _WIN32
    if (handle_) {
        OVERLAPPED whole{};
        UnlockFileEx(handle_, 0, 1, 0, &whole);
        CloseHandle(handle_);
    }
#else
    if (fd_ >= 0)
        ::close(fd_);
#endif
}

Journal::Journal(std::string path) : path_(std::move(path)) {}

// The line break is added here, so the text must hold none; dump without an indent keeps a record
// on one line.
void Journal::append(const std::string &line) {
    append_line(path_, line + "\n");
}

void Journal::begin_run(std::string_view mode, const std::string &save_directory,
                        const std::vector<std::string> &created_directories) {
    if (path_.empty())
        throw std::runtime_error("找不到保存撤销记录的文件夹");
    const fs::path file = to_fs_path(path_);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) {
        // A part of the way that is a file, or missing and not to be made, is no file gone.
        const std::error_condition c = ec.default_error_condition();
        if (c == std::errc::no_such_file_or_directory || c == std::errc::not_a_directory ||
            c == std::errc::file_exists)
            throw std::runtime_error("无法创建文件夹（" + from_fs_path(file.parent_path()) + "）");
        throw write_failure(ec, from_fs_path(file.parent_path()));
    }
    auto lock = std::make_unique<JournalLock>(path_);
#ifndef _WIN32
    // The journal as it is, never through a link at its name (which is refused before anything
    // is read or trimmed); made private again through that handle when an older version left
    // it readable to others.
    if (const int fd =
            ::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        fd >= 0) {
        struct stat st {};
        const bool fixed = ::fstat(fd, &st) == 0 &&
                           ((st.st_mode & 077) == 0 || ::fchmod(fd, st.st_mode & 0600) == 0);
        const int error = errno;
        ::close(fd);
        if (!fixed)
            throw errno_failure(error, path_);
    } else if (errno != ENOENT) {
        throw errno_failure(errno, path_);
    }
#endif

    // Keep the newest runs only, read from the end and never further than a run needs: the
    // oldest kept is the KEEP_RUNS - 1th header from the end when it lies within SCAN_BYTES;
    // past MAX_BYTES, the oldest whose runs fit half of it (the newest always, whole), so that
    // the next trims are as many megabytes of runs away.
    std::uint64_t cut = 0;
    {
        BackwardLines lines(path_);
        const std::uint64_t size = lines.size();
        const std::uint64_t budget = size > MAX_BYTES ? MAX_BYTES / 2 : SCAN_BYTES;
        std::string line;
        std::uint64_t start = 0;
        int headers = 0;
        bool over = false;
        std::optional<std::uint64_t> oldest_kept;
        while (lines.next(line, start)) {
            if (oldest_kept && size - start > budget) {
                over = true;
                break;
            }
            if (!may_be_header(line))
                continue;
            const auto record = parse_record(line);
            if (!record || (*record)["type"] != "run")
                continue;
            oldest_kept = start;
            if (++headers == KEEP_RUNS - 1)
                break;
        }
        if (oldest_kept && (headers == KEEP_RUNS - 1 || (over && size > MAX_BYTES)))
            cut = *oldest_kept;
    }
    if (cut > 0)
        keep_from(cut);

    run_id_ = new_run_id();
    next_seq_ = 1;
    ordered header{{"type", "run"}, {"run", run_id_}, {"mode", std::string(mode)}};
    if (!save_directory.empty())
        header["save"] = absolute_text(save_directory);
    append(header.dump());
    for (const std::string &dir : created_directories) {
        ordered j{{"type", "dir"}, {"run", run_id_}};
        put_path(j, "path", absolute_text(dir));
        append(j.dump());
    }
    lock_ = std::move(lock);
}

void Journal::keep_from(std::uint64_t offset) {
    // A name of its own, made exclusively and private, so that nothing else writes or reads it
    // meanwhile; the lock is held, so the journal read is the journal replaced.
    const std::string temporary = path_ + "." + new_run_id() + ".tmp";
    std::ifstream in(to_fs_path(path_), std::ios::binary);
    if (!in)
        throw std::runtime_error("无法读取撤销记录（" + path_ + "）");
    in.seekg(static_cast<std::streamoff>(offset));
#ifdef _WIN32
    const HANDLE h = CreateFileW(to_fs_path(temporary).c_str(), GENERIC_WRITE, 0, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw write_failure(
            std::error_code(static_cast<int>(GetLastError()), std::system_category()), temporary);
    const auto write_all = [&](const char *data, std::size_t size) {
        DWORD written = 0;
        return WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr) && written == size;
    };
    const auto finish = [&] {
        const bool ok = FlushFileBuffers(h);
        CloseHandle(h);
        return ok;
    };
    const auto error_now = [] {
        return std::error_code(static_cast<int>(GetLastError()), std::system_category());
    };
#else
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw errno_failure(errno, temporary);
    const auto write_all = [&](const char *data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0)
                    errno = ENOSPC;
                return false;
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    };
    const auto finish = [&] {
        const bool ok = ::fsync(fd) == 0;
        const int error = errno;
        const bool closed = ::close(fd) == 0;
        if (!ok)
            errno = error;
        return ok && closed;
    };
    const auto error_now = [] { return std::error_code(errno, std::generic_category()); };
#endif
    const auto fail = [&](std::error_code ec) {
        std::error_code ignored;
        fs::remove(to_fs_path(temporary), ignored);
        return write_failure(ec, temporary);
    };
    char block[1 << 16];
    while (in) {
        in.read(block, sizeof block);
        const auto n = static_cast<std::size_t>(in.gcount());
        if (n > 0 && !write_all(block, n)) {
            const std::error_code ec = error_now();
            finish();
            throw fail(ec);
        }
    }
    if (!in.eof()) {
        finish();
        throw fail(std::make_error_code(std::errc::io_error));
    }
    if (!finish())
        throw fail(error_now());
    std::error_code ec;
    fs::rename(to_fs_path(temporary), to_fs_path(path_), ec);
    if (ec)
        throw fail(ec);
}

std::uint64_t Journal::record(const std::string &op, const std::string &old_path,
                              const std::string &new_path, const FileStamp &stamp,
                              const std::optional<FileIdentity> &identity) {
    const std::uint64_t seq = next_seq_++;
    ordered j{{"type", "op"}, {"run", run_id_}, {"seq", seq}, {"op", op}};
    put_path(j, "old", absolute_text(old_path));
    put_path(j, "new", absolute_text(new_path));
    j.update(stamp_json(stamp));
    if (identity)
        put_identity(j, *identity);
    append(j.dump());
    return seq;
}

void Journal::record_made(std::uint64_t seq, const FileIdentity &identity) {
    ordered j{{"type", "made"}, {"run", run_id_}, {"seq", seq}};
    put_identity(j, identity);
    append(j.dump());
}

void Journal::record_done(std::uint64_t seq, const FileStamp &after,
                          const std::optional<FileIdentity> &identity) noexcept {
    try {
        ordered j{{"type", "done"}, {"run", run_id_}, {"seq", seq}};
        j.update(stamp_json(after));
        if (identity)
            put_identity(j, *identity);
        append(j.dump());
    } catch (...) {
    }
}

void Journal::end_run() noexcept {
    run_id_.clear();
    lock_.reset();
}

std::optional<JournalRun> Journal::last_run() const {
    return find_last_run(path_);
}

std::vector<JournalRun> Journal::all_runs() const {
    return find_all_runs(path_);
}

bool operation_completed(const JournalOperation &op) {
    if (entry_kind(op.new_path) != EntryKind::REGULAR)
        return false;
    if (op.identity && identity_of(op.new_path) != op.identity)
        return false;
    if (op.op == "copy" && !op.identity && !op.after)
        return false; // nothing says that this file is the run's own
    const std::optional<FileStamp> now = stamp_entry(op.new_path);
    return now && (*now == op.stamp || (op.after && *now == *op.after));
}

void Journal::mark_undone(const std::string &run_id, std::uint64_t seq) {
    append(ordered{{"type", "undone"}, {"run", run_id}, {"seq", seq}}.dump());
}

UndoReport undo_last_run(Journal &journal, bool dry_run) {
    std::error_code ec;
    if (journal.path().empty() || !fs::exists(to_fs_path(journal.path()), ec))
        return {}; // no run was ever recorded
    const JournalLock lock(journal.path());
    const std::optional<JournalRun> run = journal.last_run();
    if (!run)
        return {};
    return act(journal, *run, dry_run);
}

UndoReport undo_run(Journal &journal, const JournalRun &confirmed) {
    std::error_code ec;
    if (journal.path().empty() || !fs::exists(to_fs_path(journal.path()), ec))
        return {};
    const JournalLock lock(journal.path());
    const std::optional<JournalRun> run = journal.last_run();
    if (!run)
        return {};
    if (run->id != confirmed.id || pending_seqs(*run) != pending_seqs(confirmed)) {
        UndoReport report;
        report.found = true;
        report.changed = true;
        report.run_id = run->id;
        report.mode = run->mode;
        return report;
    }
    return act(journal, *run, false);
}

UndoReport preview_undo(const JournalRun &run) {
    UndoReport report;
    report.found = true;
    report.run_id = run.id;
    report.mode = run.mode;
    for (auto it = run.operations.rbegin(); it != run.operations.rend(); ++it)
        report.items.push_back(undo_one(*it, run, true));
    return report;
}

} // namespace rename_engine
