#pragma once

// The rename plan: what a run will do to each file, computed from the names the rules give now
// and the folders as they are now. The window shows it, the command line prints it, and the run
// carries out exactly this plan, so that what the user saw is what happens on disk.
#include "invoice_data.h"
#include "rename_engine.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace rename_engine {

class Journal;

// True when parsing found at least one value: a file without any (random bytes, an image-only
// page, a locked PDF) is left alone by a run.
bool has_any_field(const InvoiceData &record);

// The fields chosen by the rules (not NONE, not CUSTOM) whose cleaned value is empty in `parts`
// (the slots' cleaned values, as join_name_parts takes them), each once, in slot order.
std::vector<RuleField>
missing_fields(const std::array<RenameRule, RenameEngine::RULE_COUNT> &rules,
               const std::array<std::string_view, RenameEngine::RULE_COUNT> &parts);

// A rule asks for the total with tax, which the record lacks: its slot takes the amount
// without tax instead, which the row and the dry run say.
bool amount_for_total(const std::array<RenameRule, RenameEngine::RULE_COUNT> &rules,
                      const InvoiceData &record);

// The name the rules give a record now, and the chosen fields it lacks.
struct Proposal {
    std::string name;
    std::vector<RuleField> missing;
    bool amount_for_total = false;
    // Fields were chosen and none of them gave a part: the name is the file's own, which says
    // 缺少字段 rather than 已是目标名称.
    bool unnamed = false;
    // The fields whose part was cut to RenameEngine::MAX_SHOWN_PART, marked with CUT_MARK.
    std::vector<RuleField> cut;
};
// `serial`: the 序号 slot's text for this file (serial_text), empty where the list has none.
Proposal propose_name(const RenameEngine &engine, const InvoiceData &record,
                      const std::string &serial = {});

// One file to plan: where it is now and the name the rules give it.
struct PlanInput {
    std::string path;
    std::string proposed_name;
    bool recognised = true;
    // A surplus copy of the invoice of the input at this index (group_invoices' copy_of),
    // which a copy run treats as SurplusCopies says.
    std::optional<std::size_t> copy_of;
};

// What a copy run does with the surplus copies of an invoice.
enum class SurplusCopies {
    ONE_OF_EACH, // copy the first file of each invoice only; the copies stay where they are
    ALL,         // copy every file, byte-identical ones too
    SUBFOLDER,   // copy the copies into DUPLICATES_FOLDER inside the save folder
};
inline constexpr std::string_view DUPLICATES_FOLDER = "重复发票";

enum class PlanAction {
    RENAME,       // renamed in its folder to `target`
    COPY,         // copied to `target` in the save folder
    UNCHANGED,    // already at its target: left as it is
    UNRECOGNISED, // nothing was read from it: left as it is
    FAILED,       // cannot be done; `reason` says why
};

struct PlanEntry {
    std::string source;
    std::string proposed_name;
    std::string target;     // full path; RENAME and COPY only
    std::string final_name; // the name the file (or its copy) has after the run; FAILED for
                            // a folder that may not be changed: the name it would get
    PlanAction action = PlanAction::FAILED;
    bool counter = false; // the proposed name was taken: a counter was added
    // UNCHANGED in a copy run: the save folder already holds the file's bytes under
    // `final_name`, its name with a counter or without, which is not copied again.
    bool already_copied = false;
    // UNCHANGED in a copy run: the file's bytes are those of an earlier entry of the same run
    // (`same_as`), whose copy serves for both; `final_name` is that copy's name.
    std::optional<std::size_t> same_as;
    // UNCHANGED in a copy run of one file per invoice: a surplus copy, left where it is.
    bool surplus_left = false;
    std::string reason; // FAILED only, in Chinese
};

struct RenamePlan {
    std::string save_directory; // empty: in place
    // The folder for surplus copies (SurplusCopies::SUBFOLDER) when the plan copies any there:
    // made before the run like the save folder (prepare_save_directory).
    std::string duplicates_directory;
    std::vector<std::string> created_directories; // made for this run, parents first
    std::vector<PlanEntry> entries;

    int operations() const; // entries to rename or copy
    int counters() const;   // of those, how many get a counter
};

// One pass over the inputs, in order, with hash sets of the paths that the earlier entries
// free and take: each target is the first free path for its name as the run will find it when
// the entry's turn comes (X.pdf, X(1).pdf, X(2).pdf, ..., as many as it takes). An entry whose
// own path comes up first, or that is already under its name with a counter, is UNCHANGED, so
// a second run changes nothing. In a copy run, a file whose bytes the save folder already
// holds under its name, with a counter or without, is UNCHANGED too (sizes compared first,
// bytes only when they agree, links there never followed). Reads the disk (existence tests,
// one listing of the save folder and those comparisons) and touches nothing; safe on any
// thread.
// In a copy run a file whose bytes an earlier entry of the run copies is not copied again
// (`same_as`), unless `surplus` is ALL: the user asked for every file.
RenamePlan plan_renames(const std::vector<PlanInput> &inputs, const std::string &save_directory,
                        SurplusCopies surplus = SurplusCopies::ONE_OF_EACH);

// The invoices of a list. One invoice is one number: with its code where the invoice has one
// (the older types print both), alone for a 20-digit number of a digital invoice, and for an
// older number read without its code, with the date and, where both have one, the total (an
// 8-digit number alone recurs across codes). The first file of an invoice in list order is
// the invoice; every later one is a surplus copy of it, in any file or format.
struct InvoiceGroups {
    // Per record: for a surplus copy, the index of the first file of its invoice.
    std::vector<std::optional<std::size_t>> copy_of;
    // Per record: for the first file of an invoice, how many surplus copies it has.
    std::vector<int> copies;
    int invoices = 0; // distinct invoices: records with any field, less the surplus copies
    int surplus = 0;  // surplus copies
};
// One pass with hash maps.
InvoiceGroups group_invoices(const std::vector<const InvoiceData *> &records);

// True at each surplus copy (group_invoices' copy_of): the rows marked 重复发票, so that the
// rows, the status line, the confirmation and the export count the same copies.
std::vector<bool> find_duplicates(const std::vector<const InvoiceData *> &records);

// One invoice in several files (the platform's PDF, OFD and XML of it, or copies): for each record,
// the indexes of the others that hold the same invoice by group_invoices' rule, in list order.
std::vector<std::vector<std::size_t>>
same_invoice_files(const std::vector<const InvoiceData *> &records);

// A copy run that keeps one file per invoice: true for the file kept of each invoice, the first
// in list order whose extension is `preferred` (".pdf", any letter case), else the first of its
// invoice; true too for every file that shares its invoice with none.
std::vector<bool> kept_files(const std::vector<std::string> &paths,
                             const std::vector<const InvoiceData *> &records,
                             const std::string &preferred = ".pdf");

// A duplicate is marked 重复发票, and counted, where the run would act on it (rename or copy
// it) or leaves it out as a surplus copy: the window's rows, its status line and
// confirmation, and the command line's lines and summary all count these.
inline bool marked_duplicate(const PlanEntry &entry, bool duplicate) {
    return duplicate && (entry.action == PlanAction::RENAME || entry.action == PlanAction::COPY ||
                         entry.surplus_left);
}

// The save folder as a run uses it: as given when something is there, else with "." and ".."
// taken out by its text ("a/nope/../made" is "a/made"), the folder prepare_save_directory
// makes for it.
std::string normal_save_directory(const std::string &directory);

// The save folder before a copy run. nullopt when it is a folder now (created, with its
// parents, when missing and `create` is set); otherwise one message saying why the run cannot
// start. The folders made are added to `created`, parents first, so that undo can remove them.
std::optional<std::string> prepare_save_directory(const std::string &directory, bool create,
                                                  std::vector<std::string> *created = nullptr);

// A failure of the file system in Chinese: 名称过长, 目标文件夹不存在, 没有写入权限,
// 文件已不存在, 磁盘已满, 目标文件已存在, else the system's own message.
std::string failure_reason(const std::error_code &ec, const std::string &source,
                           const std::string &target);

enum class OutcomeKind { DONE, UNCHANGED, UNRECOGNISED, FAILED, NOT_RUN };

struct EntryOutcome {
    OutcomeKind kind = OutcomeKind::NOT_RUN;
    std::string path;   // where the file is after the run (the source for a copy)
    std::string reason; // FAILED only
    // DONE with a journal: the run and the operation's number there, so that what is kept of
    // the operation elsewhere (the register of filed invoices) can be matched with the journal.
    std::string run_id;
    std::uint64_t journal_seq = 0;
};

struct RunCallbacks {
    // Before each entry's turn, with its position in the plan; false passes the entry over
    // (it stays NOT_RUN).
    std::function<bool(std::size_t index)> before;
    // After each entry's turn.
    std::function<void(std::size_t index, const EntryOutcome &)> after;
    // Test seam: just before the file system is asked, the journal record already written.
    std::function<void(const PlanEntry &)> before_operation;
};

// Thrown when the journal cannot be written (or another run or undo holds it) before anything
// is touched.
struct JournalUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Carries out the plan in order. With a journal, a run is opened in it before the first
// operation (JournalUnavailable when that fails, nothing touched) and each operation is recorded
// before it is made; should the journal fail later, that entry and the rest are not done. Stops
// before the next entry once `stop` is set (those entries stay NOT_RUN).
std::vector<EntryOutcome> execute_plan(const RenamePlan &plan, Journal *journal,
                                       const std::atomic<bool> *stop = nullptr,
                                       const RunCallbacks &callbacks = {});

} // namespace rename_engine
