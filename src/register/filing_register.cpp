// The register of filed invoices, in SQLite. Every statement takes outside text only as bound
// parameters.
#include "filing_register.h"

#include "file_ops.h"
#include "journal.h"
#include "sha256.h"
#include "text_util.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>

#ifdef _WIN32
#include <io.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace invoice_register {

namespace fs = std::filesystem;

namespace {

// "zzir": our files among other SQLite databases.
constexpr int APPLICATION_ID = 0x7a7a6972;

// Each step brings the schema from its index to the next version; a later version only appends
// steps, so that any older file is brought up one step at a time.
constexpr const char *MIGRATIONS[] = {
    // 0 -> 1. Runs and folders are kept once each, and the filings point to them: paths and
    // run ids are most of a filing's bytes; so are the names of companies and issuers (the
    // buyer is mostly the user's own) of an invoice's. The hash (the first bytes of the SHA-256 of
    // the file
    // first filed) is kept as bytes.
    "CREATE TABLE invoice ("
    " id INTEGER PRIMARY KEY,"
    " identity TEXT NOT NULL UNIQUE,"
    " invoice_number TEXT NOT NULL, invoice_code TEXT NOT NULL, invoice_date TEXT NOT NULL,"
    " seller INTEGER NOT NULL REFERENCES name(id), buyer INTEGER NOT NULL REFERENCES name(id),"
    " amount TEXT NOT NULL,"
    " tax_amount TEXT NOT NULL, total_amount TEXT NOT NULL, remark TEXT NOT NULL,"
    " issuer INTEGER NOT NULL REFERENCES name(id), file_hash BLOB NOT NULL);"
    "CREATE INDEX invoice_by_number ON invoice(invoice_number);"
    "CREATE TABLE name (id INTEGER PRIMARY KEY, text TEXT NOT NULL UNIQUE);"
    "CREATE VIEW invoice_view AS SELECT i.id, i.identity, i.invoice_number, i.invoice_code,"
    " i.invoice_date, s.text AS seller_name, b.text AS buyer_name, i.amount, i.tax_amount,"
    " i.total_amount, i.remark, u.text AS issuer, i.file_hash"
    " FROM invoice i JOIN name s ON s.id = i.seller JOIN name b ON b.id = i.buyer"
    " JOIN name u ON u.id = i.issuer;"
    "CREATE TABLE run (id INTEGER PRIMARY KEY, journal_id TEXT NOT NULL UNIQUE);"
    "CREATE TABLE folder (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE);"
    "CREATE TABLE filing ("
    " id INTEGER PRIMARY KEY,"
    " invoice_id INTEGER NOT NULL REFERENCES invoice(id) ON DELETE CASCADE,"
    " run INTEGER NOT NULL REFERENCES run(id), seq INTEGER NOT NULL,"
    " filed_at INTEGER NOT NULL,"
    " op TEXT NOT NULL CHECK (op IN ('rename', 'copy')),"
    " folder INTEGER NOT NULL REFERENCES folder(id), name TEXT NOT NULL,"
    " UNIQUE (run, seq));"
    "CREATE INDEX filing_by_invoice ON filing(invoice_id);"
    "CREATE INDEX filing_by_time ON filing(filed_at);"
    "CREATE VIEW filing_view AS SELECT f.id, f.invoice_id, f.filed_at, r.journal_id AS run_id,"
    " f.seq, f.op, d.path || f.name AS path"
    " FROM filing f JOIN run r ON r.id = f.run JOIN folder d ON d.id = f.folder;"
    // cleared_before: runs of the journal that began before it are not followed again.
    "CREATE TABLE meta (key TEXT PRIMARY KEY, value NOT NULL);",
};
// A new schema version means one more step at the end of MIGRATIONS and a new SCHEMA_VERSION in
// the class; the assertion below stops the build when only one of them changes.
constexpr int LATEST = static_cast<int>(std::size(MIGRATIONS));
static_assert(LATEST == FilingRegister::SCHEMA_VERSION);

std::string reason_of(sqlite3 *db, int code) {
    // Extended result codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517,
    // and 517 & 255 is 5, SQLITE_BUSY. Without the mask the extended codes would fall to the
    // default text.
    const int primary = code & 0xff;
    // The connection's message describes its latest failed call, so it has to be read before
    // another call on db replaces it. Without a connection only the general text for the code is
    // left.
    std::string detail = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "归档记录被其他程序占用（" + detail + "）";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return "归档记录文件已损坏（" + detail + "）";
    case SQLITE_FULL:
        return "磁盘已满（" + detail + "）";
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
        return "无法写入归档记录（" + detail + "）";
    default:
        return "归档记录出错（" + detail + "）";
    }
}

[[noreturn]] void fail(sqlite3 *db, int code) {
    throw RegisterError(reason_of(db, code));
}

// SQLITE_ROW and SQLITE_DONE are the normal answers of a step and pass as success too.
void check(sqlite3 *db, int code) {
    if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW)
        fail(db, code);
}

// One prepared statement; text is bound with its length, never spliced into the SQL.
class Statement {
public:
    // If preparing fails the constructor throws and the destructor does not run;
    // sqlite3_prepare_v2 leaves the statement null in that case, so nothing is leaked.
    Statement(sqlite3 *db, const char *sql) : db_(db) {
        check(db, sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr));
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    // Parameters are numbered from 1, while the columns read below are numbered from 0.
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary string may be bound. Returning
    // the statement lets the binds be chained.
    Statement &bind(int i, std::string_view text) {
        check(db_, sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()),
                                     SQLITE_TRANSIENT));
        return *this;
    }
    Statement &bind(int i, std::int64_t value) {
        check(db_, sqlite3_bind_int64(stmt_, i, value));
        return *this;
    }
    Statement &bind_blob(int i, const std::string &bytes) {
        check(db_, sqlite3_bind_blob(stmt_, i, bytes.data(), static_cast<int>(bytes.size()),
                                     SQLITE_TRANSIENT));
        return *this;
    }
    Statement &bind_null(int i) {
        check(db_, sqlite3_bind_null(stmt_, i));
        return *this;
    }
    // True while there is a row.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        // fail does not return, so an error never looks like the end of the rows.
        fail(db_, rc);
    }
    // Steps to the end and ignores rows, for statements that are run for their effect.
    void run() {
        while (step()) {
        }
    }
    std::string text(int column) const {
        // A NULL column gives an empty string. The text is fetched before its length, because
        // fetching may convert the value and the length must be that of the converted text.
        const auto *p = sqlite3_column_text(stmt_, column);
        return p ? std::string(reinterpret_cast<const char *>(p),
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                 : std::string();
    }
    // A BLOB column in hexadecimal.
    std::string hex(int column) const {
        const auto *p = static_cast<const unsigned char *>(sqlite3_column_blob(stmt_, column));
        const int n = sqlite3_column_bytes(stmt_, column);
        static const char *const digits = "0123456789abcdef";
        std::string out;
        // An empty or NULL blob gives a null pointer and so an empty text. Each byte gives two
        // digits, the high half first: 0x2f becomes 2f, the form that from_hex reads back.
        for (int i = 0; p && i < n; ++i) {
            out += digits[p[i] >> 4];
            out += digits[p[i] & 15];
        }
        return out;
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }

private:
    sqlite3 *db_;
    sqlite3_stmt *stmt_ = nullptr;
};

void exec(sqlite3 *db, const char *sql) {
    char *message = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    // The message is freed unread, before check can throw; the text of the exception comes from
    // the connection. sqlite3_free accepts null, which is what a success leaves here.
    sqlite3_free(message);
    check(db, rc);
}

// The first column of the first row of a query without parameters (a pragma, a count).
std::int64_t single_integer(sqlite3 *db, const char *sql) {
    Statement s(db, sql);
    return s.step() ? s.integer(0) : 0;
}

// A transaction that takes the write lock at once (waiting up to the busy timeout), so that two
// processes never both read, then both write; rolled back unless committed.
class WriteTransaction {
public:
    // If BEGIN fails the constructor throws, and as the destructor then does not run, no ROLLBACK
    // is sent for a transaction that was never opened.
    explicit WriteTransaction(sqlite3 *db) : db_(db) { exec(db, "BEGIN IMMEDIATE"); }
    ~WriteTransaction() {
        // The result is ignored, since a destructor that runs during an exception must not throw
        // another one.
        if (db_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit() {
        // db_ is cleared only after COMMIT succeeded; if it fails, the exception leaves and the
        // destructor still rolls back.
        exec(db_, "COMMIT");
        db_ = nullptr;
    }

private:
    sqlite3 *db_;
};

// A text cut at a code point boundary to at most `limit` bytes; invalid UTF-8 (a path's raw
// bytes) is kept as it is, cut at the byte.
std::string bounded(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return std::string(text);
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back to the start of one.
    // 号码 is six bytes; with a limit of 4 the cut falls inside the second character, moves to 3 and
    // leaves 号.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text.substr(0, cut));
}

// Hexadecimal digits as bytes; a text that is not (no hash known) gives none.
std::string from_hex(std::string_view hex) {
    const auto value = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    // Two digits make one byte: 2f is 2 * 16 + 15 = 47. Digits must be lower case, as
    // Statement::hex writes them; one bad pair empties the whole result, and a single digit left
    // at the end is not read.
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = value(hex[i]), lo = value(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return {};
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return bytes;
}

// The code that names the invoice with its number: 发票代码, or a non-tax receipt's 票据代码.
const std::string &code_of(const InvoiceData &r) {
    return r.invoice_code.empty() ? r.receipt_code : r.invoice_code;
}

bool all_digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The file made private before SQLite opens it, so that the WAL and shared-memory files, which
// take the database's permissions, are private too; files made readable to others are closed
// again. An existing file is never opened here: closing any descriptor of a file drops every
// POSIX lock this process holds on it, those of SQLite's connections too (another part of the
// program may have the register open), and a connection that lost its lock lets another process
// reset the WAL under it: filings lost.
void make_private_file(const std::string &path) {
    const fs::path file = rename_engine::to_fs_path(path);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec)
        throw RegisterError("无法创建文件夹（" + rename_engine::from_fs_path(file.parent_path()) +
                            "）");
#ifndef _WIN32
    struct stat st {};
    // lstat looks at the name itself and not at what a link points to, so a dangling link counts
    // as present and nothing is created through it.
    if (::lstat(path.c_str(), &st) != 0) {
        // Made exclusively: nothing of this process can have it open yet.
        const int fd =
            ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        // The descriptor is closed before SQLite opens the file, so no lock of this process can be
        // lost with it. EEXIST means that another process made the file after the lstat, which
        // serves as well.
        if (fd >= 0)
            ::close(fd);
        else if (errno != EEXIST)
            throw RegisterError("无法写入归档记录（" + std::string(std::strerror(errno)) + "）");
    }
    // Only regular files with some permission for group or others are changed; the -wal and -shm
    // files may not exist, and are then passed over.
    for (const char *suffix : {"", "-wal", "-shm"}) {
        const std::string one = path + suffix;
        if (::lstat(one.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
            ::chmod(one.c_str(), 0600);
    }
#endif
}

// Reads ten columns in a row, from number to issuer. A query that uses it must select them in
// exactly this order, starting at first.
InvoiceData values_of(const Statement &s, int first) {
    InvoiceData d;
    d.invoice_number = s.text(first);
    d.invoice_code = s.text(first + 1);
    d.invoice_date = s.text(first + 2);
    d.seller_name = s.text(first + 3);
    d.buyer_name = s.text(first + 4);
    d.amount = s.text(first + 5);
    d.tax_amount = s.text(first + 6);
    d.total_amount = s.text(first + 7);
    d.remark = s.text(first + 8);
    d.issuer = s.text(first + 9);
    return d;
}

// Two records with one number name one invoice unless their codes, or else their dates, differ
// where both are known (the older types' numbers repeat across codes).
bool same_invoice(const InvoiceData &a, const InvoiceData &b) {
    if (a.invoice_number != b.invoice_number)
        return false;
    // Codes decide alone when both are known, even if the dates differ. Dates are asked only when
    // a code is missing, and if a date is missing as well, the equal number is enough.
    if (!a.invoice_code.empty() && !b.invoice_code.empty())
        return a.invoice_code == b.invoice_code;
    if (!a.invoice_date.empty() && !b.invoice_date.empty())
        return a.invoice_date == b.invoice_date;
    return true;
}

std::string json_array(const std::vector<std::string> &values) {
    nlohmann::json j = nlohmann::json::array();
    for (const std::string &v : values)
        j.push_back(v);
    // The replace handler turns invalid UTF-8 into U+FFFD; by default dump would throw, and one
    // odd value would fail the whole query.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The run id begins with its start in microseconds since 1970; nothing for another id.
std::optional<std::int64_t> run_start_micros(const std::string &run_id) {
    std::int64_t micros = 0;
    std::size_t i = 0;
    // At most 18 digits are read, and such a number stays below the 64-bit limit of about 9.2 *
    // 10^18, so the product cannot overflow.
    for (; i < run_id.size() && i < 18 && run_id[i] >= '0' && run_id[i] <= '9'; ++i)
        micros = micros * 10 + (run_id[i] - '0');
    if (i == 0)
        return std::nullopt;
    return micros;
}

std::int64_t run_start(const std::string &run_id) {
    // Microseconds to whole seconds: 1700000000000000 gives 1700000000. An id without leading
    // digits has no start to give, so the present time is used.
    if (const auto micros = run_start_micros(run_id))
        return *micros / 1000000;
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// LIKE's own characters in a searched text stand for themselves.
std::string like_pattern(const std::string &part) {
    std::string out = "%";
    for (const char c : part) {
        // The backslash matches the ESCAPE clause in history and has to be escaped itself. A
        // search for 5%_a becomes %5\%\_a% and finds that text literally, anywhere in the column.
        if (c == '%' || c == '_' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "%";
}

} // namespace

std::string default_register_path() {
    const std::string dir = rename_engine::app_data_directory();
    return dir.empty() ? std::string() : rename_engine::join_path(dir, REGISTER_FILE_NAME);
}

// Gives the key that is unique in the invoice table, from the strongest fact at hand: a
// twenty-digit number alone, code/number, number@date, and without a number the start of the
// file's hash. With none of these it is empty, which record refuses and reconcile_with_journal
// skips. Changing one of these forms would separate new filings from the rows already stored.
std::string invoice_identity(const InvoiceData &r, const std::string &file_hash) {
    if (!r.invoice_number.empty()) {
        // The code and date are left out on purpose: a reading that missed the date still gives
        // the same identity.
        if (r.invoice_number.size() == 20 && all_digits(r.invoice_number))
            return r.invoice_number;
        if (const std::string &code = code_of(r); !code.empty())
            return code + "/" + r.invoice_number;
        return r.invoice_number + "@" + r.invoice_date;
    }
    if (!file_hash.empty())
        return "sha256:" + file_hash.substr(0, FilingRegister::HASH_DIGITS);
    return {};
}

std::optional<std::int64_t> local_day_start(const std::string &text, int days_after) {
    int y = 0, m = 0, d = 0;
    char extra = 0;
    // The trailing %c catches leftovers: 2024-05-7x has ten characters but converts four items,
    // not three. The hyphen tests hold the month and the day to their places, as %2d would also
    // take fewer digits.
    if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &extra) != 3 ||
        text[4] != '-' || text[7] != '-' || m < 1 || m > 12 || d < 1 || d > 31)
        return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    // mktime carries a day past the end of the month: 2024-05-31 with days_after 1 is the start of
    // June 1. That start serves as the exclusive end of a range that includes the whole of May 31.
    tm.tm_mday = d + days_after;
    // -1 leaves it to mktime to find out whether summer time holds on that day; a fixed 0 would be
    // an hour off in summer where clocks change.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return std::nullopt;
    return static_cast<std::int64_t>(t);
}

std::string local_time_text(std::int64_t seconds, const char *format) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &t);
#else
    localtime_r(&t, &tm);
#endif
    char text[64];
    // strftime gives 0 when the result does not fit the 64 bytes, and the buffer is then not
    // usable.
    if (std::strftime(text, sizeof text, format, &tm) == 0)
        return {};
    return text;
}

std::string filed_text(const Filing &filing) {
    return local_time_text(filing.filed_at, "%Y-%m-%d") +
           (filing.op == "copy" ? " 已复制到 " : " 已重命名为 ") + filing.path;
}

FilingRegister::FilingRegister(std::string path) : path_(std::move(path)) {
    if (path_.empty())
        throw RegisterError("找不到保存归档记录的文件夹");
    // A newer version's file is read without being written; its version is checked first.
    std::error_code ec;
    // Remembered before anything is created, as three things depend on it: who makes the file,
    // whether SQLite may create it, and when its permissions are narrowed.
    const bool existed = fs::exists(rename_engine::to_fs_path(path_), ec);
    if (!existed)
        make_private_file(path_);
    // Made here where make_private_file makes none (Windows, whose user folder is private).
    const int rc = sqlite3_open_v2(path_.c_str(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW |
                                       SQLITE_OPEN_FULLMUTEX | (existed ? 0 : SQLITE_OPEN_CREATE),
                                   nullptr);
    // A throwing constructor gets no destructor call, so the handler below closes the connection.
    // sqlite3_open_v2 usually hands out a connection even when it fails, and that one needs
    // closing too.
    try {
        if (rc != SQLITE_OK)
            fail(db_, rc);
        sqlite3_extended_result_codes(db_, 1);
        // Set before the first query, so that even the version check waits for another process
        // that holds the file.
        check(db_, sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS));
        const std::int64_t version = single_integer(db_, "PRAGMA user_version");
        if (version > LATEST)
            throw RegisterNewer("归档记录由更新版本的程序创建，未作改动");
        // 0 is what a fresh database has, so it passes; another program's number is refused before
        // permissions, journal mode or tables are touched.
        const std::int64_t application = single_integer(db_, "PRAGMA application_id");
        if (application != 0 && application != APPLICATION_ID)
            throw RegisterError("归档记录文件不是本程序的（" + path_ + "）");
        if (existed)
            make_private_file(path_);
        exec(db_, "PRAGMA journal_mode=WAL");
        // WAL's commits reach the disk at the checkpoint: a power cut may lose the last
        // filings, which the journal then brings back (reconcile_with_journal).
        exec(db_, "PRAGMA synchronous=NORMAL");
        exec(db_, "PRAGMA foreign_keys=ON");
        if (version < LATEST) {
            // The steps and the new version number commit together: a failed step rolls everything
            // back, and the next opening starts again from the old version.
            WriteTransaction tx(db_);
            // Read again under the write lock: another process may have migrated meanwhile.
            std::int64_t now = single_integer(db_, "PRAGMA user_version");
            // The version is also the index of the next step: a new file is at 0 and begins with
            // MIGRATIONS[0].
            for (; now < LATEST; ++now)
                exec(db_, MIGRATIONS[now]);
            exec(db_, ("PRAGMA user_version=" + std::to_string(LATEST)).c_str());
            exec(db_, ("PRAGMA application_id=" + std::to_string(APPLICATION_ID)).c_str());
            tx.commit();
        }
    } catch (...) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw;
    }
}

FilingRegister::~FilingRegister() {
    // The _v2 close defers the closing while a statement is still open, where sqlite3_close would
    // refuse.
    sqlite3_close_v2(db_);
}

// Stores one filing, together with the invoice, names, folder and run it points to, in one
// transaction. An invoice already known gets only the new filing: its first values stay, apart
// from a code that was missing. The same run and seq given twice leaves one filing. Throws
// RegisterError when the invoice cannot be identified or SQLite fails.
void FilingRegister::record(const InvoiceData &in, const Filing &filing) {
    // A transaction belongs to the connection, not to the thread: without this lock, another
    // thread's statements would land in the transaction open here.
    const std::lock_guard lock(mutex_);
    // A bounded copy is matched, keyed and stored, so that the comparison below sees the values as
    // they stand in the table. A receipt's code moves into invoice_code here.
    InvoiceData r;
    r.invoice_number = bounded(in.invoice_number, MAX_VALUE_BYTES);
    r.invoice_code = bounded(code_of(in), MAX_VALUE_BYTES);
    r.invoice_date = bounded(in.invoice_date, MAX_VALUE_BYTES);
    r.seller_name = bounded(in.seller_name, MAX_VALUE_BYTES);
    r.buyer_name = bounded(in.buyer_name, MAX_VALUE_BYTES);
    r.amount = bounded(in.amount, MAX_VALUE_BYTES);
    r.tax_amount = bounded(in.tax_amount, MAX_VALUE_BYTES);
    r.total_amount = bounded(in.total_amount, MAX_VALUE_BYTES);
    r.remark = bounded(in.remark, MAX_VALUE_BYTES);
    r.issuer = bounded(in.issuer, MAX_VALUE_BYTES);
    // lookup cuts its hashes to the same length; with another length here, files without a number
    // would no longer be found.
    const std::string hash = filing.file_hash.substr(0, HASH_DIGITS);
    const std::string identity = invoice_identity(r, hash);
    if (identity.empty())
        throw RegisterError("无法确定发票（没有发票号码，也没有文件内容）");

    // Opened before the search: two processes filing the same invoice would otherwise both find
    // nothing and both try to add it.
    WriteTransaction tx(db_);
    std::int64_t invoice_id = 0;
    // Rows with the number are compared one by one by same_invoice, not by identity: one invoice
    // filed first without its code has number@date as identity, and code/number once the code is
    // read.
    if (!r.invoice_number.empty()) {
        Statement find(db_, "SELECT id, invoice_number, invoice_code, invoice_date FROM invoice "
                            "WHERE invoice_number = ?1");
        find.bind(1, r.invoice_number);
        while (find.step()) {
            InvoiceData known;
            known.invoice_number = find.text(1);
            known.invoice_code = find.text(2);
            known.invoice_date = find.text(3);
            // The first row that matches wins. Completing the code leaves the row's identity as it
            // was, so later filings still rely on this comparison to find it.
            if (same_invoice(known, r)) {
                invoice_id = find.integer(0);
                // A code read now where the first filing had none completes the row.
                if (known.invoice_code.empty() && !r.invoice_code.empty())
                    Statement(db_, "UPDATE invoice SET invoice_code = ?1 WHERE id = ?2")
                        .bind(1, r.invoice_code)
                        .bind(2, invoice_id)
                        .run();
                break;
            }
        }
    } else {
        Statement find(db_, "SELECT id FROM invoice WHERE identity = ?1");
        find.bind(1, identity);
        if (find.step())
            invoice_id = find.integer(0);
    }
    // Inserts the value unless it is there, then asks for its id. The second query is needed
    // because a skipped insert returns no row, and the last inserted id would be that of some
    // earlier insert.
    const auto id_of = [this](const char *insert, const char *find, const std::string &value) {
        Statement(db_, insert).bind(1, value).run();
        Statement q(db_, find);
        q.bind(1, value);
        if (!q.step())
            throw RegisterError("归档记录出错（行丢失）");
        return q.integer(0);
    };
    const auto name_id = [&](const std::string &text) {
        return id_of("INSERT INTO name (text) VALUES (?1) ON CONFLICT (text) DO NOTHING",
                     "SELECT id FROM name WHERE text = ?1", text);
    };
    // Names are stored before the invoice row that refers to them, as the binds run before the
    // statement does. An empty name gets a row too, since the columns may not be null.
    if (invoice_id == 0) {
        Statement add(db_, "INSERT INTO invoice (identity, invoice_number, invoice_code, "
                           "invoice_date, seller, buyer, amount, tax_amount, "
                           "total_amount, remark, issuer, file_hash) VALUES "
                           "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12) "
                           "ON CONFLICT (identity) DO NOTHING RETURNING id");
        add.bind(1, identity)
            .bind(2, r.invoice_number)
            .bind(3, r.invoice_code)
            .bind(4, r.invoice_date)
            .bind(5, name_id(r.seller_name))
            .bind(6, name_id(r.buyer_name))
            .bind(7, r.amount)
            .bind(8, r.tax_amount)
            .bind(9, r.total_amount)
            .bind(10, r.remark)
            .bind(11, name_id(r.issuer))
            .bind_blob(12, from_hex(hash));
        // RETURNING gives a row only when one was inserted. The statement is then run to its end;
        // after a conflict the row that holds the identity is looked up instead.
        if (add.step()) {
            invoice_id = add.integer(0);
            add.run();
        } else {
            // The same identity by another spelling of the matching rules.
            Statement find(db_, "SELECT id FROM invoice WHERE identity = ?1");
            find.bind(1, identity);
            if (!find.step())
                throw RegisterError("归档记录出错（发票行丢失）");
            invoice_id = find.integer(0);
        }
    }
    const auto folder_id = [&](const std::string &folder) {
        return id_of("INSERT INTO folder (path) VALUES (?1) ON CONFLICT (path) DO NOTHING",
                     "SELECT id FROM folder WHERE path = ?1", folder);
    };
    const std::string path = bounded(filing.path, MAX_PATH_BYTES);
    // The folder is the front part of the path and the name all that follows it, so that
    // filing_view gets the path back by joining the two without a separator.
    const std::string folder = rename_engine::folder_part(path);
    const std::int64_t run =
        id_of("INSERT INTO run (journal_id) VALUES (?1) ON CONFLICT (journal_id) DO NOTHING",
              "SELECT id FROM run WHERE journal_id = ?1", bounded(filing.run_id, MAX_VALUE_BYTES));
    // The pair of run and seq names one journal operation. A run and a reconciliation may both
    // file it, and the second insert then changes nothing.
    Statement add(db_, "INSERT INTO filing (invoice_id, run, seq, filed_at, op, folder, name) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
                       "ON CONFLICT (run, seq) DO NOTHING");
    // The table's CHECK allows two words only, so any op other than copy is stored as rename.
    add.bind(1, invoice_id)
        .bind(2, run)
        .bind(3, static_cast<std::int64_t>(filing.seq))
        .bind(4, filing.filed_at)
        .bind(5, filing.op == "copy" ? "copy" : "rename")
        .bind(6, folder_id(folder))
        .bind(7, std::string_view(path).substr(folder.size()))
        .run();
    tx.commit();
}

// Answers for a whole list with one query. Marks stand at the index of their key, and a key that
// nothing matches has an empty optional.
std::vector<std::optional<FiledMark>>
FilingRegister::lookup(const std::vector<LookupKey> &keys) const {
    const std::lock_guard lock(mutex_);
    std::vector<std::optional<FiledMark>> marks(keys.size());
    std::vector<std::string> numbers, hashes;
    // The number goes before the hash, as in invoice_identity: a record with a number is never
    // searched by its hash.
    for (const LookupKey &k : keys) {
        if (k.record && !k.record->invoice_number.empty())
            numbers.push_back(k.record->invoice_number);
        else if (!k.file_hash.empty())
            hashes.push_back(k.file_hash.substr(0, HASH_DIGITS));
    }
    if (numbers.empty() && hashes.empty())
        return marks;
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());

    struct Candidate {
        InvoiceData values;
        std::string hash; // of a file with no number, which it is known by
        FiledMark mark;
    };
    // Keyed by invoice id, so that the rows of one invoice, one for each filing, gather in a
    // single candidate.
    std::map<std::int64_t, Candidate> found;
    // One query for the whole list: the invoices by number, and those known by the hash of
    // their bytes, each with its filings.
    Statement q(
        db_, "WITH hit AS ("
             " SELECT id FROM invoice WHERE invoice_number IN (SELECT value FROM json_each(?1))"
             " UNION"
             " SELECT id FROM invoice"
             " WHERE identity IN (SELECT 'sha256:' || value FROM json_each(?2)))"
             "SELECT i.id, i.invoice_number, i.invoice_code, i.invoice_date, i.identity,"
             " f.filed_at, f.run_id, f.seq, f.op, f.path, i.file_hash"
             " FROM hit JOIN invoice i ON i.id = hit.id JOIN filing_view f ON f.invoice_id = i.id"
             " ORDER BY i.id, f.filed_at, f.id");
    // A list of any length travels as one JSON parameter, so the SQL text stays the same and no
    // limit on the number of parameters applies. UNION keeps each id once; a repeated one would
    // double the filings counted.
    q.bind(1, json_array(numbers)).bind(2, json_array(hashes));
    while (q.step()) {
        Candidate &c = found[q.integer(0)];
        c.values.invoice_number = q.text(1);
        c.values.invoice_code = q.text(2);
        c.values.invoice_date = q.text(3);
        // The prefix sha256: has seven characters; what follows is the shortened hash that the key
        // below is cut to match.
        if (const std::string identity = q.text(4); identity.starts_with("sha256:"))
            c.hash = identity.substr(7);
        Filing f{q.integer(5), q.text(6), static_cast<std::uint64_t>(q.integer(7)),
                 q.text(8),    q.text(9), q.hex(10)};
        // Rows come in order of filing time, then id, so overwriting leaves the latest filing in
        // last, while times counts them all.
        c.mark.last = std::move(f);
        ++c.mark.times;
    }
    // The candidates are held by pointer: found must not change from here on.
    std::unordered_multimap<std::string, const Candidate *> by_number, by_hash;
    for (const auto &[id, c] : found) {
        if (!c.values.invoice_number.empty())
            by_number.emplace(c.values.invoice_number, &c);
        if (!c.hash.empty())
            by_hash.emplace(c.hash, &c);
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const LookupKey &k = keys[i];
        const Candidate *match = nullptr;
        if (k.record && !k.record->invoice_number.empty()) {
            InvoiceData listed;
            listed.invoice_number = k.record->invoice_number;
            listed.invoice_code = code_of(*k.record);
            listed.invoice_date = k.record->invoice_date;
            // Several invoices can share a number, the older types across codes; the first that
            // same_invoice accepts is taken, by the same rules that record uses.
            const auto [from, to] = by_number.equal_range(listed.invoice_number);
            for (auto it = from; it != to && !match; ++it)
                if (same_invoice(it->second->values, listed))
                    match = it->second;
        } else if (!k.file_hash.empty()) {
            if (const auto it = by_hash.find(k.file_hash.substr(0, HASH_DIGITS));
                it != by_hash.end())
                match = it->second;
        }
        if (match)
            marks[i] = match->mark;
    }
    return marks;
}

std::vector<std::uint64_t> FilingRegister::filed_seqs(const std::string &run_id) const {
    const std::lock_guard lock(mutex_);
    Statement q(db_,
                "SELECT seq FROM filing WHERE run = (SELECT id FROM run WHERE journal_id = ?1) "
                "ORDER BY seq");
    q.bind(1, run_id);
    std::vector<std::uint64_t> seqs;
    while (q.step())
        seqs.push_back(static_cast<std::uint64_t>(q.integer(0)));
    return seqs;
}

// Deletes the given filings of one run and gives their number. Sequence numbers that are not filed
// are ignored, so the count can be below the size of the list.
int FilingRegister::remove_filings(const std::string &run_id,
                                   const std::vector<std::uint64_t> &seqs) {
    const std::lock_guard lock(mutex_);
    if (seqs.empty())
        return 0;
    // The numbers travel as JSON strings, which is why the query casts them; uncast, text would
    // not equal the integer column.
    std::vector<std::string> texts;
    for (const std::uint64_t s : seqs)
        texts.push_back(std::to_string(s));
    WriteTransaction tx(db_);
    Statement del(db_, "DELETE FROM filing WHERE run = (SELECT id FROM run WHERE journal_id = ?1) "
                       "AND seq IN "
                       "(SELECT CAST(value AS INTEGER) FROM json_each(?2))");
    del.bind(1, run_id).bind(2, json_array(texts)).run();
    // Read before the clean-up below, as each DELETE there sets the count anew.
    const int removed = sqlite3_changes(db_);
    // What only those filings named goes with them.
    exec(db_, "DELETE FROM invoice WHERE NOT EXISTS "
              "(SELECT 1 FROM filing WHERE filing.invoice_id = invoice.id);"
              "DELETE FROM run WHERE id NOT IN (SELECT run FROM filing);"
              "DELETE FROM folder WHERE id NOT IN (SELECT folder FROM filing);"
              "DELETE FROM name WHERE id NOT IN (SELECT seller FROM invoice UNION "
              "SELECT buyer FROM invoice UNION SELECT issuer FROM invoice);");
    tx.commit();
    return removed;
}

// Gives one entry for each filing, newest first: an invoice filed twice appears twice, each time
// with a single filing. A filter left empty is bound as NULL, which makes its condition true.
std::vector<FiledInvoice> FilingRegister::history(const HistoryQuery &query) const {
    const std::lock_guard lock(mutex_);
    Statement q(db_,
                "SELECT i.id, i.identity, i.file_hash,"
                " i.invoice_number, i.invoice_code, i.invoice_date, i.seller_name, i.buyer_name,"
                " i.amount, i.tax_amount, i.total_amount, i.remark, i.issuer,"
                " f.filed_at, f.run_id, f.seq, f.op, f.path"
                " FROM filing_view f JOIN invoice_view i ON i.id = f.invoice_id"
                " WHERE (?1 IS NULL OR f.filed_at >= ?1) AND (?2 IS NULL OR f.filed_at < ?2)"
                " AND (?3 IS NULL OR i.seller_name LIKE ?3 ESCAPE '\\')"
                " AND (?4 IS NULL OR i.invoice_number LIKE ?4 ESCAPE '\\')"
                " AND (?5 IS NULL OR (i.total_amount <> '' AND"
                "      CAST(i.total_amount AS REAL) >= CAST(?5 AS REAL)))"
                " AND (?6 IS NULL OR (i.total_amount <> '' AND"
                "      CAST(i.total_amount AS REAL) <= CAST(?6 AS REAL)))"
                " ORDER BY f.filed_at DESC, f.id DESC LIMIT ?7");
    // from is included and to is not, which suits two day starts from local_day_start: the start
    // of the first day and the start of the day after the last.
    if (query.from)
        q.bind(1, *query.from);
    else
        q.bind_null(1);
    if (query.to)
        q.bind(2, *query.to);
    else
        q.bind_null(2);
    if (!query.seller.empty())
        q.bind(3, like_pattern(query.seller));
    else
        q.bind_null(3);
    if (!query.number.empty())
        q.bind(4, like_pattern(query.number));
    else
        q.bind_null(4);
    // Totals are stored as text and compared as numbers, since as text 1000.00 would sort before
    // 200.00. An invoice without a total is left out once a bound is set.
    if (!query.min_total.empty())
        q.bind(5, query.min_total);
    else
        q.bind_null(5);
    if (!query.max_total.empty())
        q.bind(6, query.max_total);
    else
        q.bind_null(6);
    // SQLite reads a negative LIMIT as no limit at all; the max turns it into 0 rows.
    q.bind(7, static_cast<std::int64_t>(std::max(query.limit, 0)));
    std::vector<FiledInvoice> rows;
    while (q.step()) {
        FiledInvoice inv;
        inv.id = q.integer(0);
        inv.identity = q.text(1);
        // Columns 3 to 12 are the ten values in the order values_of expects; the filing's own
        // columns begin at 13, so a column added in between moves both.
        inv.values = values_of(q, 3);
        inv.file_hash = q.hex(2);
        inv.filings.push_back({q.integer(13), q.text(14), static_cast<std::uint64_t>(q.integer(15)),
                               q.text(16), q.text(17), inv.file_hash});
        rows.push_back(std::move(inv));
    }
    return rows;
}

std::int64_t FilingRegister::cleared_before() const {
    const std::lock_guard lock(mutex_);
    Statement q(db_, "SELECT value FROM meta WHERE key = 'cleared_before'");
    // 0 stands for never cleared, and reconcile_with_journal then follows every run that the
    // journal gives.
    return q.step() ? q.integer(0) : 0;
}

std::int64_t FilingRegister::invoice_count() const {
    const std::lock_guard lock(mutex_);
    return single_integer(db_, "SELECT count(*) FROM invoice");
}

std::int64_t FilingRegister::filing_count() const {
    const std::lock_guard lock(mutex_);
    return single_integer(db_, "SELECT count(*) FROM filing");
}

// Empties the register and notes the moment in microseconds, the unit of the run ids, so that the
// next reconciliation does not bring the cleared runs back from the journal.
void FilingRegister::clear() {
    const std::lock_guard lock(mutex_);
    {
        WriteTransaction tx(db_);
        // Filings and invoices go first, as they refer to the other tables and foreign keys are
        // enforced.
        exec(db_, "DELETE FROM filing; DELETE FROM invoice; DELETE FROM run; DELETE FROM folder; "
                  "DELETE FROM name;");
        const std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
        Statement(db_, "INSERT INTO meta (key, value) VALUES ('cleared_before', ?1) "
                       "ON CONFLICT (key) DO UPDATE SET value = excluded.value")
            .bind(1, now)
            .run();
        tx.commit();
    }
    // The deleted rows leave no trace in free pages or in the WAL.
    exec(db_, "VACUUM");
    // Stands outside the block above because VACUUM cannot run inside a transaction. VACUUM writes
    // the database anew through the WAL, so the truncating checkpoint has to come after it.
    exec(db_, "PRAGMA wal_checkpoint(TRUNCATE)");
}

// Brings the register in line with the journal: completed operations that are not filed are added,
// filed ones that were undone are removed. Running it again changes nothing more unless the
// journal or the files have changed. Errors of the register leave as exceptions; a journal that
// cannot be read does not.
ReconcileReport reconcile_with_journal(FilingRegister &reg, const rename_engine::Journal &journal,
                                       const ParseFile &parse) {
    ReconcileReport report;
    std::error_code ec;
    // Without a journal there is nothing to compare with, and the filings stay as they are.
    if (journal.path().empty() || !fs::exists(rename_engine::to_fs_path(journal.path()), ec))
        return report;
    // Without the journal's lock: a run or undo is never kept waiting (or refused) by this.
    // What a run in hand shows half-way is filed as the run itself files it (once), and what an
    // undo in hand has not marked yet goes at the next opening.
    std::vector<rename_engine::JournalRun> runs;
    try {
        runs = journal.all_runs();
    } catch (const std::exception &) {
        return report;
    }
    // Read once for all runs. A run whose id does not begin with a time cannot be dated, and is
    // followed even after a clearing.
    const std::int64_t cleared = reg.cleared_before();
    for (const rename_engine::JournalRun &run : runs) {
        // Runs from before 清除归档记录 stay cleared.
        if (const auto start = run_start_micros(run.id); cleared > 0 && start && *start < cleared)
            continue;
        const std::vector<std::uint64_t> filed = reg.filed_seqs(run.id);
        const std::set<std::uint64_t> known(filed.begin(), filed.end());
        std::vector<std::uint64_t> undone;
        for (const rename_engine::JournalOperation &op : run.operations) {
            // Undone operations are collected here and removed after the loop in one transaction
            // for the run.
            if (op.undone) {
                if (known.contains(op.seq))
                    undone.push_back(op.seq);
                continue;
            }
            if (known.contains(op.seq) || !rename_engine::operation_completed(op))
                continue;
            // The file is read again where the operation put it. If it has gone since, the hash is
            // empty, and without an invoice number nothing is filed; the operation stays unknown
            // to the register and is tried again next time.
            const InvoiceData record = parse(op.new_path);
            const std::string hash =
                invoice_parser::file_sha256(op.new_path).value_or(std::string());
            if (invoice_identity(record, hash).empty())
                continue;
            // The time filed is the run's start, not the present, so a filing added late still
            // stands at its place in the history.
            reg.record(record, {run_start(run.id), run.id, op.seq, op.op, op.new_path, hash});
            ++report.added;
        }
        report.removed += reg.remove_filings(run.id, undone);
    }
    return report;
}

// Turns failures into a message, so a caller can go on without a register: reg stays null and
// unavailable says why.
OpenedRegister open_register(const std::string &path, const rename_engine::Journal *journal,
                             const ParseFile &parse) {
    OpenedRegister opened;
    try {
        // reg is moved out only after the reconciliation; if that throws, the connection is closed
        // here and the caller gets no register.
        auto reg = std::make_unique<FilingRegister>(path);
        if (journal)
            reconcile_with_journal(*reg, *journal, parse);
        opened.reg = std::move(reg);
    } catch (const RegisterNewer &e) {
        opened.unavailable = e.what();
        opened.newer = true;
    } catch (const std::exception &e) {
        opened.unavailable = e.what();
    }
    return opened;
}

// Sets the present file aside under a new name, makes an empty register at the path and fills it
// from the journal. Nothing is deleted, and unlike open_register it lets exceptions out.
ReconcileReport rebuild_register(const std::string &path, const rename_engine::Journal &journal,
                                 const ParseFile &parse) {
    if (path.empty())
        throw RegisterError("找不到保存归档记录的文件夹");
    std::error_code ec;
    const fs::path file = rename_engine::to_fs_path(path);
    if (fs::exists(file, ec)) {
        // A newer version's file is never set aside: its program still reads it.
        sqlite3 *db = nullptr;
        // Opened read-only, so the check changes no data. A file too damaged to open or to give
        // its version fails one of these tests and goes on to be set aside.
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW,
                            nullptr) == SQLITE_OK) {
            sqlite3_stmt *s = nullptr;
            if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &s, nullptr) == SQLITE_OK &&
                sqlite3_step(s) == SQLITE_ROW && sqlite3_column_int64(s, 0) > LATEST) {
                sqlite3_finalize(s);
                sqlite3_close_v2(db);
                throw RegisterNewer("归档记录由更新版本的程序创建，未作改动");
            }
            // Finalizing a null statement does nothing, so this serves both outcomes of the
            // preparation. The connection is closed before the rename, since Windows does not let
            // an open file be moved.
            sqlite3_finalize(s);
        }
        sqlite3_close_v2(db);
        const std::string aside =
            path + ".damaged-" +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count());
        // The WAL belongs to the database by name, so each file keeps its suffix behind the new
        // name. A WAL left at the old path would lie beside the new, unrelated database.
        for (const char *suffix : {"", "-wal", "-shm"}) {
            const fs::path from = rename_engine::to_fs_path(path + suffix);
            // symlink_status looks at the entry itself, so a link whose target is missing is moved
            // aside too.
            if (!fs::exists(fs::symlink_status(from, ec)))
                continue;
            try {
                rename_engine::rename_no_replace(from, rename_engine::to_fs_path(aside + suffix));
            } catch (const fs::filesystem_error &e) {
                throw RegisterError("无法移开损坏的归档记录（" + e.code().message() + "）");
            }
        }
    }
    // The path is free now, so the constructor creates the file and runs every migration step on
    // it.
    FilingRegister reg(path);
    return reconcile_with_journal(reg, journal, parse);
}

} // namespace invoice_register
