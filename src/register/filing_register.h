#pragma once

// The register of filed invoices: every invoice the program has renamed or copied, with the
// values read from it and each time it was filed (when, by which run of the journal, where,
// renamed or copied), so that a later list says which of its invoices were filed before. One
// SQLite file in the user's data folder beside the undo journal, private to the user; the
// journal stays the record of what happened on disk, and the register is brought up to date
// with it (reconcile_with_journal), so that a run cut short or taken back leaves both agreeing.
#include "invoice_data.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace rename_engine {
class Journal;
}

namespace invoice_register {

using invoice_parser::InvoiceData;

// What a row or a message says, with the reason, when the register cannot be used.
inline constexpr std::string_view UNAVAILABLE = "归档记录不可用";

inline constexpr std::string_view REGISTER_FILE_NAME = "filing-register.sqlite3";
// rename_engine::app_data_directory()/REGISTER_FILE_NAME; empty when the folder is unknown.
std::string default_register_path();

// The register cannot be used: damaged, held too long by another program, made by a newer
// version, or not to be written. what() is the reason in Chinese, for the row's 归档记录不可用.
struct RegisterError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Made by a newer version of the program: left as it is, never written or rebuilt.
struct RegisterNewer : RegisterError {
    using RegisterError::RegisterError;
};

// What names an invoice: its number (digital invoices, 20 digits, unique on their own); with
// the older types, their code and number ("代码/号码"), or the number and date when the code
// was not read; "sha256:" and the first 128 bits of the SHA-256 of the file's bytes for a file
// with no number. Empty when neither
// is known.
std::string invoice_identity(const InvoiceData &record, const std::string &file_hash);

struct Filing {
    std::int64_t filed_at = 0; // seconds since 1970 (UTC)
    std::string run_id;        // the journal's run
    std::uint64_t seq = 0;     // the operation's number in that run
    std::string op;            // "rename" or "copy"
    std::string path;          // the file written
    // SHA-256 of its bytes (hexadecimal). The invoice keeps that of its first filing (its first
    // HASH_DIGITS digits), which a lookup gives back here.
    std::string file_hash;
};

// "2026-11-03 已复制到 /home/u/报销/11月/x.pdf" (local date), as a row's tooltip says.
std::string filed_text(const Filing &filing);

// Local days and times of the filings: the start of the day given as YYYY-MM-DD (`days_after`
// days later), in seconds since 1970, nothing for another text; and a time as text in
// strftime's `format` ("%Y-%m-%d %H:%M", "%Y-%m").
std::optional<std::int64_t> local_day_start(const std::string &day, int days_after = 0);
std::string local_time_text(std::int64_t seconds, const char *format);

struct FiledInvoice {
    std::int64_t id = 0;
    std::string identity;
    InvoiceData values; // the fields read when it was first filed (original_filename empty)
    std::string file_hash;
    std::vector<Filing> filings; // oldest first
};

// One listed file to look up: its record, and its bytes' hash when it has no number.
struct LookupKey {
    const InvoiceData *record = nullptr;
    std::string file_hash;
};

struct FiledMark {
    Filing last;   // the newest filing of the invoice
    int times = 0; // how often it was filed
};

struct HistoryQuery {
    std::optional<std::int64_t> from; // filed at or after (seconds since 1970)
    std::optional<std::int64_t> to;   // filed before
    std::string seller;               // part of the seller's name
    std::string number;               // part of the invoice number
    std::string min_total, max_total; // the total with tax within, when given ("100.00")
    int limit = 100000;               // rows at most
};

// Safe to share between threads: calls take their turn.
class FilingRegister {
public:
    static constexpr int SCHEMA_VERSION = 1;
    // How long a write waits for another process's (the window's, the command line's).
    static constexpr int BUSY_TIMEOUT_MS = 5000;
    // Texts kept of a value and of a path, in bytes: a hostile file cannot swell the register.
    static constexpr std::size_t MAX_VALUE_BYTES = 1024;
    static constexpr std::size_t MAX_PATH_BYTES = 8192;
    // Of a file's SHA-256, the first 128 bits (in hexadecimal) are kept and compared.
    static constexpr std::size_t HASH_DIGITS = 32;

    // Opens the register, made (0600, WAL) and brought to SCHEMA_VERSION when needed. Throws
    // RegisterNewer for a newer version's file (left untouched), RegisterError otherwise.
    explicit FilingRegister(std::string path);
    ~FilingRegister();
    FilingRegister(const FilingRegister &) = delete;
    FilingRegister &operator=(const FilingRegister &) = delete;

    const std::string &path() const { return path_; }

    // One filing of the invoice `record` names (its identity from the record and
    // `filing.file_hash`), in one transaction; the invoice's row is made at its first filing,
    // and a second filing of the same run and operation changes nothing. Throws RegisterError.
    void record(const InvoiceData &record, const Filing &filing);
    // For each key, whether its invoice was filed before: one query for the whole list.
    std::vector<std::optional<FiledMark>> lookup(const std::vector<LookupKey> &keys) const;
    // The filings of a run in the register, by operation number.
    std::vector<std::uint64_t> filed_seqs(const std::string &run_id) const;
    // Removes these filings of a run (taken back), and invoices left without any.
    int remove_filings(const std::string &run_id, const std::vector<std::uint64_t> &seqs);
    // The filings that match, newest first, each with its invoice (`filings` holds that one).
    std::vector<FiledInvoice> history(const HistoryQuery &query) const;
    std::int64_t invoice_count() const;
    std::int64_t filing_count() const;
    // 清除归档记录: every row, and the freed pages with them; the journal's runs up to now are
    // not brought back by reconcile_with_journal.
    void clear();
    // When the register was last cleared (microseconds since 1970), 0 when never.
    std::int64_t cleared_before() const;

private:
    std::string path_;
    sqlite3 *db_ = nullptr;
    // One connection, used from any thread (the window's workers): one call at a time, so that
    // a transaction is never joined by another thread's statements.
    mutable std::mutex mutex_;
};

// Parses a filed file when the register learns of it from the journal.
using ParseFile = std::function<InvoiceData(const std::string &path)>;

struct ReconcileReport {
    int added = 0;   // filings the journal shows done that the register lacked
    int removed = 0; // filings the journal shows taken back
};

// Brings the register up to date with the runs the journal keeps: each operation done (its file
// at the written path as the run left it) and not taken back is filed, read again from that
// file; each taken back is removed. Reads the journal without its lock, so that no run or undo
// waits for it. Throws RegisterError; a journal that cannot be read counts as empty.
ReconcileReport reconcile_with_journal(FilingRegister &reg, const rename_engine::Journal &journal,
                                       const ParseFile &parse);

// The register opened and reconciled, or why it cannot be used.
struct OpenedRegister {
    std::unique_ptr<FilingRegister> reg;
    std::string unavailable; // the reason, in Chinese, when `reg` is empty
    bool newer = false;      // made by a newer version: no rebuild is offered
};
OpenedRegister open_register(const std::string &path, const rename_engine::Journal *journal,
                             const ParseFile &parse);

// Sets a damaged register aside (renamed to "<name>.damaged-<time>", with its WAL), makes a
// new one and fills it from the journal. A newer version's register is refused (RegisterNewer).
ReconcileReport rebuild_register(const std::string &path, const rename_engine::Journal &journal,
                                 const ParseFile &parse);

} // namespace invoice_register
