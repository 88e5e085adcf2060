// The command line's rename and undo.
#include "rename_command.h"

#include "dispatch.h"
#include "file_ops.h"
#include "folder_scan.h"
#include "image/ocr_page.h"
#include "journal.h"
#include "list_counts.h"
#include "plan.h"
#include "rename_engine.h"
#include "zip_bundle.h"

#include "diagnostics.h"
#include "filing_register.h"
#include "run_filings.h"
#include "sha256.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <unordered_set>

namespace invoice_cli {

namespace {

using rename_engine::OutcomeKind;
using rename_engine::PlanAction;
using rename_engine::RuleField;

// Returned when the command itself is wrong (rules, or a --set that does not parse). A file that
// is missing or fails gives 1 instead, so a script can tell the two apart.
constexpr int EXIT_BAD_ARGUMENTS = 2;

// "INVOICE_NUMBER", "发票号码", "CUSTOM=TEXT" or "自定义内容=TEXT".
std::optional<rename_engine::RenameRule> parse_rule(const std::string &arg) {
    // Only the prefix is cut off, so the text may hold "=" itself: "CUSTOM=A=B" gives the text
    // "A=B", and "CUSTOM=" gives an empty text.
    for (const char *prefix : {"CUSTOM=", "自定义内容="}) {
        const std::string p = prefix;
        if (arg.rfind(p, 0) == 0)
            return rename_engine::RenameRule{RuleField::CUSTOM, arg.substr(p.size())};
    }
    for (const std::string &display : rename_engine::get_all_rule_fields()) {
        const RuleField f = rename_engine::get_rule_field_by_name(display);
        // CUSTOM needs its text, so the bare word is not matched here and falls through to
        // nullopt, which set_rules reports as an unknown rule.
        if (f == RuleField::CUSTOM)
            continue;
        if (arg == display || arg == rename_engine::member_name(f))
            return rename_engine::RenameRule{f, {}};
    }
    return std::nullopt;
}

// One line of output, in the order of the files.
struct Line : PlanMarks {
    std::string path;
    // Index into inputs and records, and later into plan.entries and outcomes, which run in the
    // same order. Whatever takes an element out of inputs and records must renumber or reset this
    // as well.
    std::optional<std::size_t> plan_index; // none: not planned (unsupported, unreadable folder)
    std::string status;                    // for lines that are not planned
    std::string detail;
};

} // namespace

// Builds the detail column for an entry that did not fail. It goes by the planned action, not by
// the outcome of the run, so run_rename puts the reason of a failure in its place.
std::string plan_notes(const rename_engine::PlanEntry &entry, const PlanMarks &line) {
    std::string text;
    const auto add = [&text](const std::string &note) {
        if (!text.empty())
            text += "; ";
        text += note;
    };
    // A counter matters only where a file gets the new name; an entry that stays as it is gets no
    // such note.
    if (entry.counter && (entry.action == PlanAction::RENAME || entry.action == PlanAction::COPY))
        add("加序号");
    // The two notes exclude each other: content shared with an earlier file of this run wins over
    // a copy that already exists.
    if (entry.same_as)
        add("与前面的文件内容相同，只复制一份");
    else if (entry.already_copied)
        add("已有内容相同的副本");
    // An unrecognised or failed entry gets no new name, so notes on how the name was made up are
    // held back. The same test guards the amount, doubt and truncation notes below.
    if (!line.missing.empty() && entry.action != PlanAction::UNRECOGNISED &&
        entry.action != PlanAction::FAILED) {
        std::string fields;
        for (const RuleField f : line.missing)
            fields += (fields.empty() ? "" : "、") + std::string(rename_engine::display_value(f));
        add("缺少字段：" + fields);
    }
    if (line.amount_for_total && entry.action != PlanAction::UNRECOGNISED &&
        entry.action != PlanAction::FAILED)
        add("缺少字段：价税合计未识别，使用不含税金额");
    if (rename_engine::marked_duplicate(entry, line.duplicate))
        add(entry.surplus_left ? "重复发票（只复制一份，此副本不复制）" : "重复发票");
    if (!line.doubts.empty() && entry.action != PlanAction::UNRECOGNISED &&
        entry.action != PlanAction::FAILED)
        add(line.doubts);
    if (!line.cut.empty() && entry.action != PlanAction::UNRECOGNISED &&
        entry.action != PlanAction::FAILED) {
        std::string fields;
        for (const RuleField f : line.cut)
            fields += (fields.empty() ? "" : "、") + std::string(rename_engine::display_value(f));
        add("名称过长，已截断：" + fields);
    }
    // Unlike its neighbours, this note is also given for a planned failure; only an unrecognised
    // entry goes without it.
    if (!line.edited.empty() && entry.action != PlanAction::UNRECOGNISED) {
        std::string fields;
        for (const std::string &f : line.edited)
            fields += (fields.empty() ? "" : "、") + f;
        add("手动修改：" + fields);
    }
    // Where the run would act on it: a file already at its target is that filing itself.
    if (!line.filed.empty() &&
        (entry.action == PlanAction::RENAME || entry.action == PlanAction::COPY))
        add("已归档：" + line.filed);
    return text;
}

// Takes the wording from row_status, so the row's status and its reason come from one decision
// over the entry and its marks.
ListStatus list_status(const rename_engine::PlanEntry &entry, const PlanMarks &marks) {
    const rename_engine::RowStatus status = rename_engine::row_status(entry, marks);
    return {status.listed(), status.reason()};
}

// The index, the paths and the groups must come from the same list in the same order, because
// copy_of holds positions in that list: with copy_of[2] = 0, file 2 is a duplicate of paths[0]. A
// file that is no duplicate gets an empty duplicate_of, which clears an earlier value.
void mark_duplicate(PlanMarks &marks, std::size_t index, const std::vector<std::string> &paths,
                    const rename_engine::InvoiceGroups &groups) {
    const auto &first = groups.copy_of[index];
    marks.duplicate = first.has_value();
    marks.duplicate_of = first ? paths[*first] : std::string();
    marks.copies = groups.copies[index];
}

namespace {

// The parsers' diagnostics of the file in hand, collected and then written to standard error
// each after the file's path: a message of a library alone names no file.
std::ostringstream &collected_diagnostics() {
    // A function-local static lives until the program ends, so the pointers handed to the parsers
    // do not dangle between files.
    static std::ostringstream lines;
    return lines;
}

} // namespace

// Must be paired with end_file_diagnostics around the parsing of one file. The buffer is emptied
// first so that no text left from before is put under this file's path.
void begin_file_diagnostics() {
    collected_diagnostics().str({});
    invoice_parser::set_diagnostic_streams(&collected_diagnostics(), &collected_diagnostics());
}

// Points the parsers back at standard error before writing out what was collected, so messages
// outside a begin/end pair appear at once. The buffer is copied into its own stream and then
// cleared. Two collected lines "a" and "b" for x.pdf come out as "x.pdf: a" and "x.pdf: b"; blank
// lines are dropped.
void end_file_diagnostics(const std::string &path) {
    invoice_parser::set_diagnostic_streams(&std::cerr, &std::cerr);
    std::istringstream lines(collected_diagnostics().str());
    collected_diagnostics().str({});
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            std::cerr << path << ": " << line << '\n';
}

// Returns the message for the first check that fails, or nullopt when the file can be used. The
// order matters: existence comes first, so a mistyped path is not reported as a wrong format, and
// the read test runs last and only when must_read asks for it.
std::optional<std::string> unusable_file(const std::string &path, bool must_read) {
    std::error_code ec;
    // The overload with an error code reports trouble through the status instead of throwing.
    // Symbolic links are followed, so a link to a regular file counts as that file.
    const auto status = std::filesystem::status(rename_engine::to_fs_path(path), ec);
    if (!std::filesystem::exists(status))
        return "文件不存在: " + path;
    // A folder ends up here too, whatever its name ends in, because only regular files pass.
    if (!std::filesystem::is_regular_file(status) || !invoice_parser::is_supported_format(path))
        return "不支持的文件格式: " + path;
    if (must_read) {
        if (const std::error_code refused = rename_engine::read_refusal(path)) {
            // Compared as a portable condition, because the raw error codes differ between
            // platforms.
            const std::error_condition c = refused.default_error_condition();
            if (c == std::errc::permission_denied || c == std::errc::operation_not_permitted)
                return "没有读取权限: " + path;
            return "无法读取文件（" + refused.message() + "）: " + path;
        }
    }
    return std::nullopt;
}

// Puts the rules into the engine's slots in the order given, the first into slot 0. On an unknown
// rule it returns false with the earlier slots already set, so the caller must not go on with that
// engine.
bool set_rules(rename_engine::RenameEngine &engine, const std::vector<std::string> &rules,
               const std::optional<std::string> &separator) {
    // Checked before a slot is set: the loop below uses the position in the list as the slot
    // number, which must stay under RULE_COUNT.
    if (rules.size() > static_cast<std::size_t>(rename_engine::RenameEngine::RULE_COUNT)) {
        std::cerr << "--rule 最多 " << rename_engine::RenameEngine::RULE_COUNT << " 个\n";
        return false;
    }
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const auto rule = parse_rule(rules[i]);
        if (!rule) {
            std::cerr << "未知的命名规则: " << rules[i] << '\n';
            return false;
        }
        engine.set_rule(static_cast<int>(i), rule->field, rule->custom_value);
    }
    // No separator leaves the engine's own in place, while one given as empty text is still set,
    // since only its presence is tested.
    if (separator)
        engine.set_separator(*separator);
    return true;
}

// Two layers are kept: store_ holds the corrections saved at the default path, and given_ holds
// the --set values of this run, which win in correct().
CorrectionsInUse::CorrectionsInUse() : store_(rename_engine::default_corrections_path()) {}

// Returns nullopt when the whole list was taken, else the exit code and message for the first
// entry that fails. Entries before that one stay in given_, and in the store too when keep is set.
std::optional<std::pair<int, std::string>>
CorrectionsInUse::take(const std::vector<std::string> &sets, bool keep) {
    for (const std::string &set : sets) {
        // FILE:FIELD=VALUE, where FILE may hold ":" (C:\…) and VALUE anything: the first ":"
        // followed by a field's name and "=".
        const rename_engine::CorrectableField *field = nullptr;
        std::size_t colon = 0, eq = 0;
        // For "C:\a.pdf:发票号码=123" the ":" at 1 is tried first, but the text from there to "="
        // names no field. The ":" at 8 is followed by 发票号码, so the file is "C:\a.pdf" and the
        // value "123".
        for (std::size_t at = set.find(':'); at != std::string::npos && !field;
             at = set.find(':', at + 1)) {
            eq = set.find('=', at + 1);
            // Without a "=" after this ":" there is none after a later one either, so the search
            // ends with no field found.
            if (eq == std::string::npos)
                break;
            field =
                rename_engine::correctable_field(std::string_view(set).substr(at + 1, eq - at - 1));
            // Saved here because the loop's step moves on to the next ":" before the condition
            // sees that a field was found. eq needs no copy, as the body does not run again.
            colon = at;
        }
        // A ":" at position 0 would leave the file name empty.
        if (!field || colon == 0)
            return std::pair{EXIT_BAD_ARGUMENTS,
                             "--set 应为 文件:字段=值（字段如 销售方名称、发票号码、价税合计）: " +
                                 set};
        const std::string file = set.substr(0, colon);
        const std::string value = set.substr(eq + 1);
        if (!rename_engine::path_exists(file))
            return std::pair{1, "文件不存在: " + file};
        // Corrections are filed under this key and not under the path as typed. correct() asks the
        // same function, so both sides have to keep using it.
        const auto key = rename_engine::content_key(file);
        if (!key)
            return std::pair{1, "无法读取文件: " + file};
        // An empty value takes a correction away: "a.pdf:发票号码=" is remembered as nullopt, not as
        // an empty number.
        std::optional<std::string> kept;
        if (!value.empty())
            kept = value;
        // The nullopt has to be stored too: it tells correct() to drop a value the store may still
        // hold when keep is off. A later --set for the same file and field replaces the earlier
        // one.
        given_[*key][std::string(field->member)] = kept;
        if (keep) {
            try {
                store_.set(*key, field->member, kept);
            } catch (const std::exception &e) {
                return std::pair{1, std::string(e.what())};
            }
        }
    }
    return std::nullopt;
}

// Changes the record in place and returns what apply_corrections reports, which run_rename shows
// as the fields edited by hand. Call it after parsing and before the record is judged or named, or
// the corrected values come too late.
std::vector<std::string> CorrectionsInUse::correct(const std::string &path,
                                                   invoice_parser::InvoiceData &record) {
    // With no corrections anywhere, the key of the file need not be worked out.
    if (store_.empty() && given_.empty())
        return {};
    const auto key = rename_engine::content_key(path);
    // A file whose key cannot be had keeps its record as parsed; that is not treated as an error
    // here.
    if (!key)
        return {};
    rename_engine::Corrections corrections = store_.find(*key);
    // The values of this run go over the stored ones: a value replaces, nullopt erases. Stored
    // number "1" with "2" given yields "2"; with nothing given after "=", the parsed number
    // stands.
    if (const auto it = given_.find(*key); it != given_.end())
        for (const auto &[member, value] : it->second) {
            if (value)
                corrections[member] = *value;
            else
                corrections.erase(member);
        }
    return rename_engine::apply_corrections(record, corrections);
}

namespace {

// The files of an invoice beside the one kept are left out of the copy run, named as skipped.
void keep_one_file_per_invoice(std::vector<Line> &lines,
                               std::vector<rename_engine::PlanInput> &inputs,
                               std::vector<invoice_parser::InvoiceData> &records,
                               const std::string &preferred) {
    std::vector<const invoice_parser::InvoiceData *> ptrs;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < records.size(); ++i) {
        ptrs.push_back(&records[i]);
        paths.push_back(inputs[i].path);
    }
    const std::vector<bool> kept = rename_engine::kept_files(paths, ptrs, preferred);
    const auto others = rename_engine::same_invoice_files(ptrs);
    // For each file, the number of kept files before it, which is its position afterwards if it is
    // kept. With files 0 and 2 of three kept this holds 0, 1, 1; the entry of a dropped file is
    // not read.
    std::vector<std::size_t> new_index(records.size());
    std::vector<rename_engine::PlanInput> kept_inputs;
    std::vector<invoice_parser::InvoiceData> kept_records;
    for (std::size_t i = 0; i < records.size(); ++i) {
        new_index[i] = kept_inputs.size();
        if (kept[i]) {
            kept_inputs.push_back(inputs[i]);
            kept_records.push_back(records[i]);
        }
    }
    for (Line &line : lines) {
        if (!line.plan_index)
            continue;
        const std::size_t i = *line.plan_index;
        if (kept[i]) {
            line.plan_index = new_index[i];
            continue;
        }
        // Without an index the line is passed over by the later planning loops and printed with
        // the status and detail set here.
        line.plan_index.reset();
        line.status = "skipped";
        line.detail = "同一发票的其他格式";
        // Names the first kept file among the others of the same invoice. The path comes from the
        // copy made above, which does not depend on inputs.
        for (std::size_t j : others[i])
            if (kept[j]) {
                line.detail += "，已保留 " + invoice_parser::last_component(paths[j]);
                break;
            }
    }
    // Both lists are replaced together, since a line's one index serves them both.
    inputs = std::move(kept_inputs);
    records = std::move(kept_records);
}

} // namespace

// Only reports, on standard error, the archives in which inspect_zip_bundle finds a bundle; the
// others pass silently. It changes neither the list of files nor the exit code.
void note_zip_bundles(const std::vector<std::string> &zips) {
    for (const std::string &zip : zips)
        if (const auto bundle = rename_engine::inspect_zip_bundle(zip))
            std::cerr << "压缩包中有 " << bundle->invoice_entries.size()
                      << " 个发票文件（未读取，可用 unzip 解压到同名文件夹）: " << zip << '\n';
}

// Gathers the files, drops those to be left out, names the rest, plans, executes unless it is a
// dry run, and then prints. A dry run goes through the same planning, so its lines match the plan
// a real run would follow. Returns 2 for bad rules or a malformed --set, 1 when something failed
// or a folder could not be read, else 0.
int run_rename(const RenameOptions &opt) {
    rename_engine::RenameEngine engine;
    if (!set_rules(engine, opt.rules, opt.separator))
        return EXIT_BAD_ARGUMENTS;
    // Without a rule every file would keep its name: that is a mistake in the command, not a
    // run that finds every file already at its target.
    const auto rules = engine.rules();
    if (std::all_of(rules.begin(), rules.end(), [](const rename_engine::RenameRule &rule) {
            return rule.field == RuleField::NONE;
        })) {
        std::cerr << "未用 --rule 选择命名规则（例如 --rule 开票日期 --rule 销售方名称 --rule "
                     "价税合计）\n";
        return EXIT_BAD_ARGUMENTS;
    }

    // The save folder is made (with its parents) before anything else; what cannot be a folder
    // stops the run before any file is touched. A dry run only says that it would be made.
    std::vector<std::string> created_directories;
    // "DIR/nope/../made" is DIR/made: the one folder made, and the one the copies go to.
    const std::string save_dir = rename_engine::normal_save_directory(opt.save_dir);
    // An empty save folder means renaming in place; otherwise the run copies.
    if (!save_dir.empty()) {
        std::error_code ec;
        const bool missing = !std::filesystem::exists(rename_engine::to_fs_path(save_dir), ec);
        // A dry run has nothing to check in a folder that is not there. One that exists still goes
        // to prepare_save_directory, with creation switched off, so that a problem with it shows
        // up in the dry run as well.
        if (opt.dry_run && missing) {
            std::cerr << "将创建保存目录：" << save_dir << '\n';
        } else if (const auto problem = rename_engine::prepare_save_directory(
                       save_dir, !opt.dry_run, &created_directories)) {
            std::cerr << *problem << '\n';
            return 1;
        }
    }
    engine.set_save_directory(save_dir);
    // A dry run uses the --set values without keeping them.
    CorrectionsInUse corrections;
    // Taken before the first file is parsed, because add_file applies the corrections as it goes.
    if (const auto problem = corrections.take(opt.corrections, !opt.dry_run)) {
        std::cerr << problem->second << '\n';
        return problem->first;
    }

    std::vector<Line> lines;
    std::vector<rename_engine::PlanInput> inputs;
    std::vector<invoice_parser::InvoiceData> records;
    // A file reached again (given twice, given beside its folder, through a link to its folder)
    // is one file: planned once, under the spelling that reached it first.
    rename_engine::EntryKeys keys;
    std::unordered_set<std::string> seen;
    // Adds at most one line per file. A path with no supported format, or typed and not there,
    // becomes a finished line; the others also get an element in inputs and in records, pushed
    // together so that their positions agree.
    const auto add_file = [&](const std::string &path, bool given) {
        if (!seen.insert(keys.key(path)).second)
            return;
        Line line;
        line.path = path;
        // A path the user typed that names nothing: no file that went away during the run.
        if (given && !rename_engine::path_exists(path)) {
            line.status = "error";
            line.detail = "文件不存在";
            lines.push_back(std::move(line));
            return;
        }
        if (rename_engine::path_exists(path) && !invoice_parser::is_supported_format(path)) {
            line.status = "skipped";
            line.detail = "不支持的文件格式";
            lines.push_back(std::move(line));
            return;
        }
        invoice_parser::InvoiceData record;
        record.original_filename = invoice_parser::last_component(path);
        // A file found by the scan but gone by now is not parsed. It still gets a plan entry, with
        // a record that holds only its file name.
        if (rename_engine::path_exists(path)) {
            begin_file_diagnostics();
            record = invoice_parser::parse_invoice(path);
            end_file_diagnostics(path);
            line.edited = corrections.correct(path, record);
        }
        // Named once every file is known: the 序号 counts them.
        line.plan_index = inputs.size();
        mark_record(line, record);
        // Asked after the corrections were applied, so a file the parser got nothing from can
        // still count as recognised through a --set value. It must also come before the record is
        // moved away.
        inputs.push_back({path, {}, rename_engine::has_any_field(record), {}});
        records.push_back(std::move(record));
        lines.push_back(std::move(line));
    };
    bool unreadable_folder = false;
    for (const std::string &p : opt.paths) {
        std::error_code ec;
        // A path that does not exist is no folder either, so it goes to add_file as typed and is
        // reported there.
        if (!std::filesystem::is_directory(rename_engine::to_fs_path(p), ec)) {
            add_file(p, true);
            continue;
        }
        try {
            std::vector<std::string> unlistable, zips;
            for (const std::string &found : engine.scan_directory(p, true, unlistable, zips))
                add_file(found, false);
            note_zip_bundles(zips);
            // Their invoices were not handled: the run cannot count as complete.
            for (const std::string &folder : unlistable)
                std::cerr << "无法读取文件夹（没有权限）: " << folder << '\n';
            // Kept until the end, because an unreadable subfolder has no line of its own that
            // would count as failed.
            unreadable_folder = unreadable_folder || !unlistable.empty();
        } catch (const std::filesystem::filesystem_error &e) {
            // A folder that cannot be read is reported like a file that failed.
            Line line;
            // This line has no plan index, so the status set here is final and is counted as a
            // failure when printed.
            line.path = p;
            line.status = "error";
            line.detail = rename_engine::failure_reason(e.code(), p, p);
            lines.push_back(std::move(line));
        } catch (const std::exception &e) {
            Line line;
            line.path = p;
            line.status = "error";
            line.detail = e.what();
            lines.push_back(std::move(line));
        }
    }

    // The list's figures over every file listed, as the window gives them, before a file is
    // left out of the run (--keep-one, --skip-filed).
    std::string list_counts;
    {
        // Pointers into records are enough, as the text is finished before anything is moved. It
        // is printed as the last line of the summary.
        std::vector<const invoice_parser::InvoiceData *> listed;
        for (const auto &r : records)
            listed.push_back(&r);
        list_counts = invoice_export::counts_text(
            invoice_export::count_list(listed, rename_engine::group_invoices(listed)));
    }
    // Applies only to a copy run; a rename in place keeps every file in the list. The preferred
    // format is given without its dot: "pdf" is passed on as ".pdf".
    if (opt.keep_one && !opt.save_dir.empty())
        keep_one_file_per_invoice(lines, inputs, records, "." + opt.prefer);

    // The register, brought up to date with the journal, says which invoices were filed
    // before; one that cannot be used never stops the run.
    rename_engine::Journal journal(rename_engine::default_journal_path());
    invoice_register::OpenedRegister reg = invoice_register::open_register(
        invoice_register::default_register_path(), &journal, invoice_parser::parse_invoice);
    // The run goes on without the register: the lookup is skipped, and RunFilings gets a null
    // register along with the reason.
    if (!reg.reg)
        std::cerr << invoice_register::UNAVAILABLE << "：" << reg.unavailable << '\n';
    int filed_before = 0, skipped_filed = 0;
    if (reg.reg && !inputs.empty()) {
        std::vector<invoice_register::LookupKey> keys;
        for (std::size_t i = 0; i < records.size(); ++i) {
            // Only a file with no number is known by its bytes.
            std::string hash;
            // A file that cannot be hashed gets an empty hash and is still looked up, so keys
            // stays in step with inputs.
            if (records[i].invoice_number.empty() && inputs[i].recognised)
                hash = invoice_parser::file_sha256(inputs[i].path).value_or(std::string());
            keys.push_back({&records[i], std::move(hash)});
        }
        std::vector<std::optional<invoice_register::FiledMark>> marks;
        try {
            marks = reg.reg->lookup(keys);
        } catch (const std::exception &e) {
            std::cerr << invoice_register::UNAVAILABLE << "：" << e.what() << '\n';
            // A failed lookup counts as nothing filed before. One empty mark per file is needed
            // because the loop below reads marks by position; --skip-filed then skips nothing.
            marks.assign(keys.size(), std::nullopt);
        }
        // The new position of each file, or none when it is skipped. With the second of three
        // files skipped this holds 0, none, 1.
        std::vector<std::optional<std::size_t>> moved(inputs.size());
        std::vector<rename_engine::PlanInput> kept_inputs;
        std::vector<invoice_parser::InvoiceData> kept_records;
        std::vector<std::string> filed_text(inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            // Written before the skip is decided, since the line of a skipped file shows this text
            // too.
            if (marks[i])
                filed_text[i] = invoice_register::filed_text(marks[i]->last);
            if (marks[i] && opt.skip_filed) {
                ++skipped_filed;
                continue;
            }
            moved[i] = kept_inputs.size();
            kept_inputs.push_back(std::move(inputs[i]));
            kept_records.push_back(std::move(records[i]));
        }
        for (Line &line : lines) {
            if (!line.plan_index)
                continue;
            // The old position has to be read first: it picks both the text and the new position,
            // which then overwrites it.
            const std::size_t i = *line.plan_index;
            line.filed = filed_text[i];
            line.plan_index = moved[i];
            if (!moved[i]) {
                line.status = "filed";
                line.detail = "已归档：" + filed_text[i];
            }
        }
        inputs = std::move(kept_inputs);
        records = std::move(kept_records);
    }

    for (Line &line : lines) {
        if (!line.plan_index)
            continue;
        // Names are made only now, after --keep-one and --skip-filed took their files out, so the
        // serial has no gaps: if the second of three files was left out, the third is number 2 of
        // 2.
        const std::size_t i = *line.plan_index;
        const rename_engine::Proposal proposal = rename_engine::propose_name(
            engine, records[i], rename_engine::serial_text(i + 1, inputs.size()));
        inputs[i].proposed_name = proposal.name;
        line.missing = proposal.missing;
        line.amount_for_total = proposal.amount_for_total;
        line.unnamed = proposal.unnamed;
        line.cut = proposal.cut;
    }
    // These pointers go into records, as do those for the filings below, so records must not grow
    // or be reordered from here on.
    std::vector<const invoice_parser::InvoiceData *> record_ptrs;
    for (const auto &r : records)
        record_ptrs.push_back(&r);
    std::vector<std::string> planned_paths;
    for (const auto &input : inputs)
        planned_paths.push_back(input.path);
    // Grouped afresh over the files still in the run. The groups behind the list's figures used
    // the positions from before files were left out.
    const rename_engine::InvoiceGroups groups = rename_engine::group_invoices(record_ptrs);
    // Must be filled in before plan_renames, which takes the duplicates from inputs.
    for (std::size_t i = 0; i < inputs.size(); ++i)
        inputs[i].copy_of = groups.copy_of[i];
    for (Line &line : lines)
        if (line.plan_index)
            mark_duplicate(line, *line.plan_index, planned_paths, groups);

    rename_engine::RenamePlan plan =
        rename_engine::plan_renames(inputs, save_dir, opt.surplus_copies);
    if (!plan.duplicates_directory.empty()) {
        if (opt.dry_run) {
            std::error_code ec;
            if (!std::filesystem::exists(rename_engine::to_fs_path(plan.duplicates_directory), ec))
                std::cerr << "将创建文件夹：" << plan.duplicates_directory << '\n';
        } else if (const auto problem = rename_engine::prepare_save_directory(
                       plan.duplicates_directory, true, &created_directories)) {
            std::cerr << *problem << '\n';
            return 1;
        }
    }
    // Set only after both calls that may create a folder, so the plan carries the save folder as
    // well as the one for duplicates.
    plan.created_directories = created_directories;

    std::vector<rename_engine::EntryOutcome> outcomes;
    std::vector<const invoice_parser::InvoiceData *> filed_records;
    for (const auto &r : records)
        filed_records.push_back(&r);
    invoice_register::RunFilings filings(reg.reg.get(), reg.unavailable, filed_records);
    if (!opt.dry_run) {
        rename_engine::RunCallbacks callbacks;
        // The callback refers to filings and plan, both of which outlive execute_plan. The
        // position passed in is that of the plan entry, which is also that of the record.
        callbacks.after = [&filings, &plan](std::size_t i,
                                            const rename_engine::EntryOutcome &outcome) {
            filings.after(plan, i, outcome);
        };
        try {
            outcomes = rename_engine::execute_plan(plan, &journal, nullptr, callbacks);
        } catch (const rename_engine::JournalUnavailable &e) {
            // The run ends before the result lines are printed, so standard output stays empty.
            std::cerr << e.what() << '\n';
            return 1;
        }
    }

    int done = 0, unchanged = 0, unrecognised = 0, failed = 0, marked_duplicates = 0;
    int missing = 0, doubtful = 0, left_copies = 0;
    for (const Line &line : lines) {
        std::string status = line.status, name, detail = line.detail;
        if (line.plan_index) {
            const auto &entry = plan.entries[*line.plan_index];
            PlanAction action = entry.action;
            std::string reason = entry.reason;
            // outcomes is empty in a dry run and must not be indexed then. Only a failure
            // overrides the planned action; for other outcomes the plan is what gets printed.
            if (!opt.dry_run) {
                const auto &outcome = outcomes[*line.plan_index];
                if (outcome.kind == OutcomeKind::FAILED) {
                    action = PlanAction::FAILED;
                    reason = outcome.reason;
                }
            }
            switch (action) {
            case PlanAction::RENAME:
            case PlanAction::COPY:
                status = opt.dry_run ? "pending" : "success";
                name = entry.final_name;
                ++done;
                break;
            case PlanAction::UNCHANGED:
                // UNCHANGED covers three cases, tested in this order: a surplus copy left out, a
                // file that could not be named for lack of fields, and a file already at its
                // target. Only the last adds to unchanged.
                if (entry.surplus_left) {
                    status = "skipped";
                    ++left_copies;
                } else if (line.unnamed) {
                    status = "missing-fields";
                } else {
                    status = "unchanged";
                    ++unchanged;
                }
                name = entry.final_name;
                break;
            case PlanAction::UNRECOGNISED:
                status = "unrecognised";
                ++unrecognised;
                break;
            case PlanAction::FAILED:
                status = "error";
                break;
            }
            detail = action == PlanAction::FAILED ? reason : plan_notes(entry, line);
            // Trouble with the register is added to the detail but leaves the status alone: a file
            // that was renamed stays a success.
            if (const std::string problem = filings.problem(*line.plan_index); !problem.empty())
                detail += (detail.empty() ? "" : "; ") + problem;
            marked_duplicates += rename_engine::marked_duplicate(entry, line.duplicate);
            if (action != PlanAction::FAILED && action != PlanAction::UNRECOGNISED) {
                // Counts the file once, even if fields are missing and the amount was also
                // substituted.
                missing += !line.missing.empty() || line.amount_for_total;
                doubtful += !line.doubts.empty();
            }
            filed_before += !line.filed.empty() && (entry.action == PlanAction::RENAME ||
                                                    entry.action == PlanAction::COPY);
        }
        // Takes in files that failed in the plan or in the run as well as lines that never reached
        // the plan, such as a missing file.
        if (status == "error")
            ++failed;
        // Tab-separated: status, path, new name, then the detail if there is one. The tab before
        // an empty name stays, so the detail is always the fourth column.
        std::cout << status << '\t' << line.path << '\t' << name;
        if (!detail.empty())
            std::cout << '\t' << detail;
        std::cout << '\n';
    }
    // Flushed so that the lines come before the summary when both streams go to the same terminal.
    std::cout.flush();
    const bool copy = !save_dir.empty();
    // The dry run counts what the run will count, in the same words.
    if (opt.dry_run)
        std::cerr << (copy ? "将复制 " : "将重命名 ") << done << " 个文件"
                  << (copy ? "到 " + save_dir : std::string()) << "，其中 " << plan.counters()
                  << " 个名称加序号；未识别 " << unrecognised << " 个，失败 " << failed << " 个";
    else
        std::cerr << "成功 " << done << " 个，未识别 " << unrecognised << " 个，失败 " << failed
                  << " 个";
    if (unchanged > 0)
        std::cerr << "，已是目标名称 " << unchanged << " 个";
    if (marked_duplicates > 0)
        std::cerr << "，重复发票 " << marked_duplicates << " 个";
    if (left_copies > 0)
        std::cerr << "（其中 " << left_copies << " 个重复副本不复制）";
    if (missing > 0)
        std::cerr << "，缺少字段 " << missing << " 个";
    if (doubtful > 0)
        std::cerr << "，识别可能有误 " << doubtful << " 个";
    if (filed_before > 0)
        std::cerr << "，其中 " << filed_before << " 张已于之前归档";
    if (skipped_filed > 0)
        std::cerr << "，跳过已归档 " << skipped_filed << " 张";
    std::cerr << '\n' << list_counts << '\n';
    // Unrecognised, duplicate or doubtful files do not make the run a failure; only errors and
    // unreadable folders do.
    return failed > 0 || unreadable_folder ? 1 : 0;
}

// Undoes the last run in the journal, or with dry_run only reports what would be done, one line
// per item. Returns 1 when the undo throws or an item was left alone, else 0.
int run_undo(bool dry_run) {
    rename_engine::Journal journal(rename_engine::default_journal_path());
    rename_engine::UndoReport report;
    try {
        report = rename_engine::undo_last_run(journal, dry_run);
    } catch (const std::exception &e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    // Nothing to take back is no failure: a script that undoes twice is done.
    if (!report.found) {
        std::cerr << "没有可撤销的重命名\n";
        return 0;
    }
    int restored = 0, removed = 0, left = 0;
    for (const rename_engine::UndoItem &item : report.items) {
        std::string word;
        switch (item.result) {
        case rename_engine::UndoResult::RESTORED:
            word = dry_run ? "restore" : "restored";
            ++restored;
            break;
        case rename_engine::UndoResult::REMOVED:
            word = dry_run ? "remove" : "removed";
            ++removed;
            break;
        // Counted nowhere: there was nothing to take back for this item, so it affects neither the
        // summary nor the exit code.
        case rename_engine::UndoResult::NOTHING_TO_DO:
            word = "not-done";
            break;
        case rename_engine::UndoResult::LEFT_ALONE:
            word = "left-alone";
            ++left;
            break;
        }
        // The path the run produced comes first, then the original one.
        std::cout << word << '\t' << item.new_path << '\t' << item.old_path;
        if (!item.reason.empty())
            std::cout << '\t' << item.reason;
        std::cout << '\n';
    }
    for (const std::string &folder : report.removed_directories)
        std::cout << "removed-folder\t" << folder << '\n';
    // Opened for the effect of bringing the register up to date with the journal, so it must come
    // after the undo. A failure is only reported and does not change the exit code.
    if (!dry_run) {
        // The filings taken back leave the register (or at its next opening, should it fail now).
        const invoice_register::OpenedRegister reg = invoice_register::open_register(
            invoice_register::default_register_path(), &journal, invoice_parser::parse_invoice);
        if (!reg.reg)
            std::cerr << invoice_register::UNAVAILABLE << "：" << reg.unavailable << '\n';
    }
    std::cout.flush();
    std::cerr << (dry_run ? "将恢复 " : "已恢复 ") << restored << " 个，"
              << (dry_run ? "将删除副本 " : "已删除副本 ") << removed << " 个，未处理 " << left
              << " 个\n";
    return left > 0 ? 1 : 0;
}

} // namespace invoice_cli
