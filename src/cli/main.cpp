// invoice_renamer_cli: the command-line twin of the window, for scripts and for checking files.
#include "cli_messages.h"
#include "diagnostics.h"
#include "dispatch.h"
#include "field_extractor.h"
#include "file_ops.h"
#include "folder_scan.h"
#include "image/image_parser.h"
#if INVOICE_HAVE_OCR
#include "image/ocr_cache.h"
#include "journal.h"
#endif
#include "invoice_data.h"
#include "invoice_version.h"
#include "list_export.h"
#include "ofd/ofd_parser.h"
#include "pdf/qr_payload.h"
#include "pdf_parser.h"
#include "plan.h"
#include "rename_command.h"
#include "rename_engine.h"
#include "utf8_args.h"
#include "zip_bundle.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using invoice_parser::InvoiceData;
using nlohmann::ordered_json;

// Tells scripts that the command was called wrongly; a file or folder that could not be handled
// gives 1 instead.
constexpr int EXIT_BAD_ARGUMENTS = 2;

// Fields read from a picture's printed text: the recogniser's confidence and the field's box,
// 识别可能有误 where the user should look, and each failed check among the record's checks.
void put_recognised(ordered_json &j, const InvoiceData &d) {
    // The picture the boxes stand in: the file's first page, turned and straightened.
    if (const invoice_parser::RecognisedPage &p = d.recognised_page; p.width > 0)
        j["picture"] = {{"size", {p.width, p.height}},
                        {"quarter_turns", p.quarter_turns},
                        {"tilt_degrees", p.tilt_degrees}};
    // Comes after the picture block, so a record with a page size but no recognised fields still
    // shows its picture. No empty "ocr" object is written.
    if (d.recognised.empty())
        return;
    // ordered_json keeps its members in a vector, so adding a key to j could move the object that
    // ocr refers to. That does not happen here because put_fields has already set "checks", the
    // one other key this loop uses. Keep that order when changing either function.
    ordered_json &ocr = j["ocr"];
    for (const invoice_parser::RecognisedField &r : d.recognised) {
        // A value from the QR code says so: its confidence is the printed text's, not the value's.
        ordered_json f = {{"source", r.from_code ? "qr_code" : "ocr"},
                          {"confidence", r.confidence},
                          {"box", {r.x0, r.top, r.x1, r.bottom}},
                          {"doubtful", r.doubtful}};
        if (r.doubtful)
            f["note"] = "识别可能有误";
        ocr[r.field] = f;
        // Does not depend on doubtful: a failed check is listed even when the field carries no
        // note.
        if (!r.check.empty())
            j["checks"].push_back(r.field + ": " + r.check);
    }
}

// ordered_json writes keys in the order they are first set, so the order of these statements is
// the order of the output. The fields of the first block are written even when empty, so a reader
// can count on their keys; the later ones appear only with a value.
void put_fields(ordered_json &j, const InvoiceData &d) {
    j["seller_name"] = d.seller_name;
    j["buyer_name"] = d.buyer_name;
    j["buyer_name_printed"] = invoice_parser::printed_buyer(d);
    j["invoice_number"] = d.invoice_number;
    j["invoice_code"] = d.invoice_code;
    j["invoice_date"] = d.invoice_date;
    j["amount"] = d.amount;
    j["tax_amount"] = d.tax_amount;
    j["total_amount"] = d.total_amount;
    j["remark"] = d.remark;
    j["issuer"] = d.issuer;
    j["original_filename"] = d.original_filename;
    // What only some documents give: the kind, a receipt's code, the check code, the data file
    // the values come from or were checked against, its lines and its business block.
    if (!d.invoice_kind.empty())
        j["invoice_kind"] = d.invoice_kind;
    if (!d.receipt_code.empty())
        j["receipt_code"] = d.receipt_code;
    if (!d.check_code.empty())
        j["check_code"] = d.check_code;
    if (!d.data_file.empty())
        j["data_file"] = d.data_file;
    // The first push_back creates the array, so a record without lines has no "lines" key at all.
    for (const invoice_parser::InvoiceLine &line : d.lines)
        j["lines"].push_back({{"name", line.name},
                              {"amount", line.amount},
                              {"tax_rate", line.tax_rate},
                              {"tax", line.tax}});
    for (const invoice_parser::InvoiceDetail &detail : d.details)
        j["details"][detail.name] = detail.value;
    // Written even when there is nothing to report: an empty array says that no check failed.
    j["checks"] = d.checks;
    put_recognised(j, d);
}

// UTF-8 as it stands (no \u escapes); a stray invalid byte becomes U+FFFD rather than a throw.
std::string dump(const ordered_json &j) {
    // An indent of -1 keeps the object on one line. The commands print one object per line, so a
    // line break inside one would split a record for whoever reads them.
    return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

int run_extract() {
#ifdef _WIN32
    // Text mode would end the input at a 0x1A byte and rewrite line ends.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    // Standard input is read to its end before extraction starts, so nothing is printed until the
    // sender closes it.
    const std::string text{std::istreambuf_iterator<char>(std::cin),
                           std::istreambuf_iterator<char>()};
    ordered_json j;
    put_fields(j, invoice_parser::InvoiceFieldExtractor().extract(text));
    std::cout << dump(j) << '\n';
    return 0;
}

int run_text(const std::string &file) {
    if (const auto problem = invoice_cli::unusable_file(file)) {
        std::cerr << *problem << '\n';
        return 1;
    }
    // Lower case, so that a name ending in .PDF is taken as well. Files of other kinds can pass
    // the check above, but they have no text to print here and are refused with 1.
    const std::string ext = invoice_parser::ascii_lower(invoice_parser::extension_of(file));
    if (ext != ".pdf" && ext != ".ofd") {
        std::cerr << "text 只读取 PDF 和 OFD 文件的文字（图片请用 fields）: " << file << '\n';
        return 1;
    }
    invoice_cli::begin_file_diagnostics();
    const std::string text = ext == ".pdf" ? invoice_parser::PDFParser()._extract_text(file)
                                           : invoice_parser::OFDParser()._extract_text(file);
    invoice_cli::end_file_diagnostics(file);
    std::cout << text << '\n';
    return 0;
}

// What `fields` was asked to do, filled by the parser in main. format and output come as a pair,
// since main makes each option need the other: a non-empty format means that output was given too.
struct FieldsOptions {
    std::vector<std::string> files;
    std::string format; // "csv" or "xlsx" writes the list to `output` instead of JSON lines
    std::string output;
    std::vector<std::string> rules;
    // Unset means that the option was not given, which is not the same as an empty text.
    std::optional<std::string> separator;
    std::vector<std::string> corrections; // --set FILE:FIELD=VALUE
    bool qr = false;                      // read every PDF's QR code and print it
    bool explain = false;
};

// One object for the whole process, made on first use. run_fields hands it the --set values with
// take, and only then do export_fields and the JSON loop call correct for each file, so take has
// to come first.
invoice_cli::CorrectionsInUse &corrections_in_use() {
    static invoice_cli::CorrectionsInUse in_use;
    return in_use;
}

// One file parsed; with read_qr a PDF's code is read whatever its text gives, and a picture's
// code is shown.
InvoiceData parse_file(const std::string &file, bool read_qr,
                       std::optional<invoice_parser::QrPayload> &qr) {
    // Cleared first because not every branch sets it: after a plain parse_invoice the caller must
    // find no code rather than one left from an earlier file.
    qr.reset();
    invoice_cli::begin_file_diagnostics();
    InvoiceData record;
    if (read_qr && invoice_parser::ascii_lower(invoice_parser::extension_of(file)) == ".pdf")
        record = invoice_parser::PDFParser().parse_reading_qr(file, qr);
    else if (read_qr && invoice_parser::is_image_format(file)) {
        try {
            const auto images = invoice_parser::image::read_invoice_images(file);
            // Stored before the record is built. If invoice_from_images then throws, the record
            // comes from parse_invoice, but the code that was read is still there for the caller
            // to print.
            qr = images.qr;
            record = invoice_parser::image::invoice_from_images(
                images, invoice_parser::last_component(file));
        } catch (const std::exception &) {
            // parse_invoice reports why the picture gives nothing
            record = invoice_parser::parse_invoice(file);
        }
    } else
        record = invoice_parser::parse_invoice(file);
    invoice_cli::end_file_diagnostics(file);
    return record;
}

// The code's record under the invoice record's field names, with its type and raw text.
ordered_json qr_json(const std::optional<invoice_parser::QrPayload> &qr) {
    // Becomes a JSON null, so the "qr" key is present and says that no code was read.
    if (!qr)
        return nullptr;
    ordered_json j;
    j["type"] = qr->type;
    j["invoice_number"] = qr->invoice_number;
    j["invoice_date"] = qr->invoice_date;
    // Depending on its type a code carries the total with tax or the amount without it. The value
    // goes under the name that fits, so exactly one of the two keys is written and a reader cannot
    // take one sum for the other.
    if (invoice_parser::qr_amount_is_total(qr->type))
        j["total_amount"] = qr->total_amount;
    else
        j["amount"] = qr->amount;
    j["raw"] = qr->raw;
    return j;
}

// The list as the window exports it: file, the name the run will give it (counters included),
// its status and why, as `rename --dry-run` plans them in place, and every field. A path that
// is no invoice file is an error line on standard error, not a row, and makes the status 1.
int export_fields(const FieldsOptions &opt) {
    rename_engine::RenameEngine engine;
    // The rules are checked before any file is parsed, so a wrong one ends the command at once
    // with 2 and writes no list.
    if (!invoice_cli::set_rules(engine, opt.rules, opt.separator))
        return EXIT_BAD_ARGUMENTS;
    int status = 0;
    std::vector<invoice_export::ListRow> rows;
    std::vector<rename_engine::PlanInput> inputs;
    // rows, inputs and marks grow together, one element each per accepted file, so index i means
    // the same file in all three. The loops below rely on this; a file that is passed over must be
    // added to none of them.
    std::vector<invoice_cli::PlanMarks> marks;
    // One row per file, however many spellings of its path were given: as the dry run plans it.
    rename_engine::EntryKeys keys;
    std::unordered_set<std::string> seen;
    for (const std::string &file : opt.files) {
        // A file that may not be read is a row that says so, as in the window's list.
        if (const auto problem = invoice_cli::unusable_file(file, false)) {
            std::cerr << *problem << '\n';
            status = 1;
            continue;
        }
        if (!seen.insert(keys.key(file)).second)
            continue;
        std::optional<invoice_parser::QrPayload> qr;
        invoice_export::ListRow row{file, {}, {}, parse_file(file, opt.qr, qr), {}};
        // The reference holds only until the next emplace_back, which may move the elements, so it
        // is not kept beyond this pass.
        invoice_cli::PlanMarks &mark = marks.emplace_back();
        // Corrections go in before the record is marked, tested for fields and named, so that all
        // three work on the corrected values.
        mark.edited = corrections_in_use().correct(file, row.record);
        invoice_cli::mark_record(mark, row.record);
        inputs.push_back({file, {}, rename_engine::has_any_field(row.record), {}});
        rows.push_back(std::move(row));
    }
    // Named once every row is known: the 序号 counts them, as the dry run's does.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Made anew in each pass. When naming throws, only the name is filled in, with the file's
        // present one, and the other members keep their defaults.
        rename_engine::Proposal proposal;
        try {
            // The serial takes the position from 1 and the number of rows, so for the third of
            // twelve files it is asked for 3 of 12. That number is final only after the first
            // loop.
            proposal = rename_engine::propose_name(engine, rows[i].record,
                                                   rename_engine::serial_text(i + 1, rows.size()));
        } catch (const std::exception &) {
            proposal.name = invoice_parser::last_component(rows[i].path);
        }
        inputs[i].proposed_name = proposal.name;
        marks[i].missing = proposal.missing;
        marks[i].amount_for_total = proposal.amount_for_total;
        marks[i].unnamed = proposal.unnamed;
        marks[i].cut = proposal.cut;
    }
    // These pointers lead into rows, which must not grow or shrink while they are in use. All rows
    // have been added by now.
    std::vector<const InvoiceData *> records;
    for (const auto &row : rows)
        records.push_back(&row.record);
    std::vector<std::string> paths;
    for (const auto &input : inputs)
        paths.push_back(input.path);
    const rename_engine::InvoiceGroups groups = rename_engine::group_invoices(records);
    // Needs all records grouped first, since a duplicate shows only against the other files. It
    // must also come before list_status, which reads the finished marks.
    for (std::size_t i = 0; i < marks.size(); ++i)
        invoice_cli::mark_duplicate(marks[i], i, paths, groups);
    // All files are planned in one call because two of them may be given the same name. The list
    // therefore shows the plan's final_name and not the name proposed above.
    const rename_engine::RenamePlan plan = rename_engine::plan_renames(inputs, {});
    // Without a rule no file gets a name: the list says so, as the window's does.
    const auto rules = engine.rules();
    const bool chosen = std::any_of(rules.begin(), rules.end(), [](const auto &rule) {
        return rule.field != rename_engine::RuleField::NONE;
    });
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const invoice_cli::ListStatus shown = invoice_cli::list_status(plan.entries[i], marks[i]);
        rows[i].new_name = plan.entries[i].final_name;
        rows[i].status = shown.status;
        rows[i].reason = shown.reason;
        // Only entries the plan leaves unchanged are rewritten. One with another outcome keeps its
        // own status and reason even when no rule was chosen.
        if (!chosen && plan.entries[i].action == rename_engine::PlanAction::UNCHANGED) {
            rows[i].new_name.clear();
            rows[i].status = "未选择规则";
            rows[i].reason = "未用 --rule 选择命名规则";
        }
    }
    const auto format = opt.format == "xlsx" ? invoice_export::ExportFormat::XLSX
                                             : invoice_export::ExportFormat::CSV;
    try {
        // Never over an existing file: it could be one of the invoices.
        const invoice_export::ExportReport report = invoice_export::write_list_file(
            rename_engine::to_fs_path(opt.output), format, rows, false);
        // Cut cells are reported but do not change the exit status: the list has been written.
        if (report.cut_cells > 0)
            std::cerr << report.cut_cells
                      << " 个单元格超过表格单元格的上限（32767 个字符），已截断\n";
    } catch (const std::exception &e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
    return status;
}

// A matched text that ran over lines, shown on one.
std::string one_line(std::string text) {
    // The replacement holds no line break, so each pass removes one and the loop ends. A text of
    // two lines, "a" and "b", becomes "a ⏎ b".
    for (std::size_t at; (at = text.find('\n')) != std::string::npos;)
        text.replace(at, 1, " ⏎ ");
    return text;
}

// Per file, each field with where it came from (the table cell's tagged line or the pattern
// and the text it matched), then the checks made and whether the QR code was read.
int explain_fields(const FieldsOptions &opt) {
    int status = 0;
    for (const std::string &file : opt.files) {
        if (const auto problem = invoice_cli::unusable_file(file)) {
            std::cerr << *problem << '\n';
            status = 1;
            continue;
        }
        // Collected anew for each file: one file can give several sources for one field, and the
        // field names tie them to the table further down.
        invoice_parser::FieldSources sources;
        std::optional<invoice_parser::QrPayload> qr;
        InvoiceData d;
        invoice_cli::begin_file_diagnostics();
        // The PDF parser fills sources itself, field by field. For other formats the record is
        // parsed as usual and a general line under "all" says where the values come from, with
        // details added below where they are known.
        if (invoice_parser::ascii_lower(invoice_parser::extension_of(file)) == ".pdf") {
            d = invoice_parser::PDFParser().parse_explained(file, sources, qr);
        } else {
            d = invoice_parser::parse_invoice(file);
            const std::string ext = invoice_parser::ascii_lower(invoice_parser::extension_of(file));
            sources.push_back({"all", invoice_parser::is_image_format(file)
                                          ? "the picture's QR code and its recognised text"
                                      : ext == ".xml"
                                          ? "the invoice's data file (数据文件): its elements"
                                          : "the OFD package's named data and page texts"});
            // Where the XML invoice keeps each field.
            if (ext == ".xml" && d.data_file == "数据文件")
                for (const auto &[field, element] :
                     std::initializer_list<std::pair<const char *, const char *>>{
                         {"invoice_number", "Header/EIid (else TaxSupervisionInfo/InvoiceNumber)"},
                         {"invoice_date", "TaxSupervisionInfo/IssueTime (else "
                                          "EInvoiceData/BasicInformation/RequestTime)"},
                         {"seller_name", "EInvoiceData/SellerInformation/SellerName"},
                         {"buyer_name", "EInvoiceData/BuyerInformation/BuyerName"},
                         {"amount", "EInvoiceData/BasicInformation/TotalAmWithoutTax"},
                         {"tax_amount", "EInvoiceData/BasicInformation/TotalTaxAm"},
                         {"total_amount", "EInvoiceData/BasicInformation/TotalTax-includedAmount"},
                         {"issuer", "EInvoiceData/BasicInformation/Drawer"},
                         {"remark", "EInvoiceData/AdditionalInformation"},
                         {"invoice_kind",
                          "Header/InherentLabel (GeneralOrSpecialVAT, InIssuType)"}})
                    sources.push_back({field, std::string("the data file's ") + element});
            // Added besides the general line, so an OFD file with a data file shows two "all"
            // lines.
            if (ext == ".ofd" && !d.data_file.empty())
                sources.push_back({"all", "checked against the package's " + d.data_file});
        }
        invoice_cli::end_file_diagnostics(file);
        // A recognised field's confidence and its failed check, as `fields` prints them.
        ordered_json checks = d.checks;
        for (const invoice_parser::RecognisedField &r : d.recognised) {
            // A confidence below zero means that the recogniser did not locate the field, so words
            // are printed in place of a number that would mislead.
            sources.push_back(
                {r.field,
                 r.confidence < 0
                     ? std::string("the picture: not located by the recogniser")
                     : "the picture: recognised with confidence " + std::to_string(r.confidence)});
            // back() is the entry just added, so the mark lands on this field's line.
            if (r.doubtful)
                sources.back().source += " (识别可能有误)";
            if (!r.check.empty())
                checks.push_back(r.field + ": " + r.check);
        }
        // Pointers into d, for two reasons: no text is copied, and the loop can tell the last
        // three fields by their address. The table is valid only while d is, that is, for this
        // file.
        const std::pair<const char *, const std::string *> fields[] = {
            {"invoice_number", &d.invoice_number},
            {"invoice_date", &d.invoice_date},
            {"seller_name", &d.seller_name},
            {"buyer_name", &d.buyer_name},
            {"amount", &d.amount},
            {"tax_amount", &d.tax_amount},
            {"total_amount", &d.total_amount},
            {"issuer", &d.issuer},
            {"remark", &d.remark},
            {"invoice_kind", &d.invoice_kind},
            {"receipt_code", &d.receipt_code},
            {"check_code", &d.check_code}};
        std::cout << file << '\n';
        for (const auto &[name, value] : fields) {
            // The fields only some documents have are named where they have them.
            if (value->empty() &&
                (value == &d.invoice_kind || value == &d.receipt_code || value == &d.check_code))
                continue;
            std::cout << "  " << name << ": " << (value->empty() ? "(empty)" : *value) << '\n';
            // Each source that names the field gets its own line, in the order collected. A source
            // reading "not found" is printed without "from", as it names no place.
            for (const auto &source : sources)
                if (source.field == name)
                    std::cout << "      " << (source.source == "not found" ? "" : "from ")
                              << one_line(source.source) << '\n';
        }
        // "check", "qr" and "all" are not in the table of fields, so the loop above never prints
        // them. They follow here because they concern the whole file.
        for (const auto &source : sources)
            if (source.field == "check" || source.field == "qr" || source.field == "all")
                std::cout << "  " << source.field << ": " << one_line(source.source) << '\n';
        std::cout << "  checks: " << (checks.empty() ? std::string("all passed") : dump(checks))
                  << '\n';
    }
    return status;
}

// Folders among the files: their invoice files in their place, subfolders included, as
// `rename` finds them. 1 when a folder (or one inside it) could not be read, named on
// standard error.
int expand_folders(std::vector<std::string> &files) {
    rename_engine::RenameEngine engine;
    int status = 0;
    std::vector<std::string> expanded;
    for (const std::string &path : files) {
        std::error_code ec;
        // Whatever is not a folder is passed on as given, a missing path included. The command
        // that goes through the files calls unusable_file on each and reports it there.
        if (!std::filesystem::is_directory(rename_engine::to_fs_path(path), ec)) {
            expanded.push_back(path);
            continue;
        }
        try {
            std::vector<std::string> unlistable, zips;
            // The scan can return files and still name folders it could not enter. The files are
            // kept, the folders are reported and the status becomes 1. If the scan throws, this
            // path adds nothing and the next one is tried.
            for (std::string &found : engine.scan_directory(path, true, unlistable, zips))
                expanded.push_back(std::move(found));
            invoice_cli::note_zip_bundles(zips);
            for (const std::string &folder : unlistable) {
                std::cerr << "无法读取文件夹（没有权限）: " << folder << '\n';
                status = 1;
            }
        } catch (const std::exception &) {
            std::cerr << "无法读取文件夹: " << path << '\n';
            status = 1;
        }
    }
    // Put in place at the end, because the loop is still walking files while expanded is filled.
    files = std::move(expanded);
    return status;
}

// The options come by value because the list of files is rewritten here. Folders are expanded
// first, then corrections are taken, then one of three outputs is chosen: the list file, the
// explanation, or JSON lines.
int run_fields(FieldsOptions opt) {
    const int listed = expand_folders(opt.files);
    // --set is kept, as the window keeps a correction; every file shows its corrections.
    if (const auto problem = corrections_in_use().take(opt.corrections, true)) {
        // problem holds the exit status first and the message second. No file has been parsed at
        // this point.
        std::cerr << problem->second << '\n';
        return problem->first;
    }
    // The higher status wins: a folder that could not be read (1) still shows after an export that
    // returned 0, and wrong arguments (2) outrank it.
    if (!opt.format.empty())
        return std::max(listed, export_fields(opt));
    if (opt.explain)
        return std::max(listed, explain_fields(opt));
    int status = listed;
    for (const std::string &file : opt.files) {
        if (const auto problem = invoice_cli::unusable_file(file)) {
            std::cerr << *problem << '\n';
            status = 1;
            continue;
        }
        ordered_json j;
        j["path"] = file;
        std::optional<invoice_parser::QrPayload> qr;
        InvoiceData record = parse_file(file, opt.qr, qr);
        // Applied before put_fields, so the printed values are the corrected ones. The names
        // returned go under "edited", which is left out when nothing was corrected.
        const std::vector<std::string> edited = corrections_in_use().correct(file, record);
        put_fields(j, record);
        if (!edited.empty())
            j["edited"] = edited;
        if (opt.qr)
            j["qr"] = qr_json(qr);
        // endl flushes after each file, so a program reading through a pipe gets a record as soon
        // as it is ready and does not wait for the whole run.
        std::cout << dump(j) << std::endl;
    }
    return status;
}

// Zip bundles of invoice files, given or found in given folders (links not followed): with
// `list`, one line each (bundle, path, the number of invoice files it holds); else each unzipped
// into its folder of the same name, one line per file written or entry skipped.
int run_unzip(const std::vector<std::string> &paths, bool list) {
    int status = 0;
    std::vector<std::string> zips;
    for (const std::string &path : paths) {
        std::error_code ec;
        const auto fs_path = rename_engine::to_fs_path(path);
        // Only folders are searched. Any other path is taken as a bundle whatever its extension,
        // and inspect_zip_bundle below decides whether it is one.
        if (!std::filesystem::is_directory(fs_path, ec)) {
            zips.push_back(path);
            continue;
        }
        for (auto it = std::filesystem::recursive_directory_iterator(
                 fs_path, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (!it->is_symlink(ec) && it->is_regular_file(ec) &&
                invoice_parser::ascii_lower(it->path().extension().string()) == ".zip")
                zips.push_back(rename_engine::from_fs_path(it->path()));
    }
    for (const std::string &zip : zips) {
        // Asked for --list as well. A zip that is no bundle of invoices is named on standard error
        // and makes the status 1, but the remaining ones are still handled.
        const auto bundle = rename_engine::inspect_zip_bundle(zip);
        if (!bundle) {
            std::cerr << "不是含发票文件的压缩包: " << zip << '\n';
            status = 1;
            continue;
        }
        // Ends this zip's turn before unzip_bundle is reached, so listing writes no files.
        if (list) {
            std::cout << "bundle\t" << zip << '\t' << bundle->invoice_entries.size() << '\n';
            continue;
        }
        try {
            // The first column, extracted or skipped, tells a script which kind of line it reads.
            // Entries left out make the status 1 even though the others were written.
            const rename_engine::UnzipResult r = rename_engine::unzip_bundle(zip);
            for (const std::string &file : r.files)
                std::cout << "extracted\t" << file << '\n';
            for (const std::string &entry : r.skipped)
                std::cout << "skipped\t" << zip << '\t' << entry << '\n';
            if (!r.skipped.empty())
                status = 1;
        } catch (const std::exception &e) {
            std::cerr << e.what() << '\n';
            status = 1;
        }
    }
    return status;
}

} // namespace

int main(int argc, char **argv) {
    // Both diagnostic streams lead to standard error, so that standard output carries only results
    // and can be piped.
    invoice_parser::set_diagnostic_streams(&std::cerr, &std::cerr);
    invoice_cli::use_utf8_console();
    std::vector<std::string> args = invoice_cli::utf8_arguments(argc, argv);
#if INVOICE_HAVE_OCR
    // Pictures read once are not read again, from one start to the next, as in the window.
    if (const std::string data = rename_engine::app_data_directory(); !data.empty())
        invoice_parser::image::RecognitionCache::shared().set_folder(data + "/ocr-cache");
#endif

    // Builds the whole command line first, then parses, then runs the one subcommand found. The
    // options write straight into the local variables of main, which must therefore outlive the
    // parse.
    CLI::App app{"invoice_renamer_cli：读取增值税电子发票（PDF、OFD、照片和扫描件），"
                 "按发票内容重命名文件"};
    // Every word of the help and of the argument errors in Chinese, CLI11's own ones included.
    app.get_formatter()->label("Usage", "用法");
    app.get_formatter()->label("OPTIONS", "选项");
    app.get_formatter()->label("SUBCOMMAND", "子命令");
    app.get_formatter()->label("SUBCOMMANDS", "子命令");
    app.get_formatter()->label("Positionals", "位置参数");
    app.get_formatter()->label("REQUIRED", "（必填）");
    app.get_formatter()->label("TEXT", "文本");
    app.get_formatter()->label("Needs", "需要");
    app.get_formatter()->label("Excludes", "不能同用");
    // This, the help flag and the failure message are set before the first add_subcommand because
    // a CLI11 subcommand takes them over from its parent when it is created. Set later, they would
    // reach only the main command.
    app.option_defaults()->group("选项");
    app.set_help_flag("-h,--help", "显示帮助并退出");
    app.failure_message(invoice_cli::chinese_failure_message);
    // Exactly one subcommand. The tests at the end rely on it: when none of the others was parsed,
    // it was rename.
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("invoice_renamer_cli ") + INVOICE_VERSION,
                         "显示版本并退出");

    auto *extract =
        app.add_subcommand("extract", "从标准输入读取发票文字（UTF-8），以 JSON 输出识别出的字段");

    std::string text_file;
    auto *text = app.add_subcommand(
        "text", "输出字段识别所用的 FILE 的文字（PDF：页面文字和带标签的行；OFD：备用文字）");
    text->add_option("FILE", text_file, "一个 .pdf 或 .ofd 文件")->required();

    FieldsOptions fopt;
    // Not bound to fopt.separator directly: the text is copied there after parsing, and only if
    // the option was given, so the optional stays empty otherwise.
    std::string fields_separator;
    auto *fields = app.add_subcommand(
        "fields", "识别每个 FILE（文件夹：其中的发票，含子文件夹）；每个文件输出一行 JSON："
                  "路径、各字段和 \"checks\"（未通过的核对，各为一条原因）；加 --format 时把清单"
                  "（文件、rename --dry-run 所给的新文件名和状态、各字段、说明）写入 -o。"
                  "不存在或不支持的 FILE 在标准错误输出一行错误，退出状态为 1");
    fields->add_option("FILE", fopt.files, "发票文件或文件夹（含子文件夹）")->required();
    auto *format_opt = fields->add_option("--format", fopt.format, "csv（带 BOM 的 UTF-8）或 xlsx")
                           ->check(CLI::IsMember({"csv", "xlsx"}));
    auto *output_opt =
        fields->add_option("-o,--output", fopt.output, "要写入的清单文件（不覆盖已有文件）");
    // The need runs both ways: a format without a file has nowhere to go, and a file without a
    // format would be ignored while JSON lines were printed. Either is an argument error.
    format_opt->needs(output_opt);
    output_opt->needs(format_opt);
    // An option that fills a vector would otherwise go on taking the words behind it. With one
    // value for each --rule, `--rule ISSUER a.pdf` leaves a.pdf to be read as FILE. --set below is
    // limited for the same reason.
    fields->add_option("--rule", fopt.rules, "新文件名一列所用的命名规则，同 rename")
        ->allow_extra_args(false);
    auto *fields_sep_opt =
        fields->add_option("--separator", fields_separator, "各部分之间的文字（默认 _）");
    fields->add_flag("--qr", fopt.qr,
                     "读取每个 PDF 或图片的二维码（其发票号码和日期优先于不一致的文字），"
                     "并加上 \"qr\"：解码所得的记录，或 null");
    auto *explain_opt = fields->add_flag(
        "--explain", fopt.explain,
        "逐字段输出其来源（表格单元格或匹配的模式）和通过的核对（金额 + 税额 = 价税合计、"
        "二维码金额），而不是 JSON");
    // Since -o needs --format, this rules out --explain together with -o as well.
    explain_opt->excludes(format_opt);
    fields
        ->add_option("--set", fopt.corrections,
                     "FILE:FIELD=VALUE：更正一个字段（FIELD 同 --rule 的字段名），并记住它；"
                     "VALUE 为空时恢复识别结果")
        ->allow_extra_args(false);

    invoice_cli::RenameOptions ropt;
    std::string separator;
    // Held as text so that IsMember can check it; it is turned into the enum after parsing.
    std::string surplus = "one";
    auto *rename = app.add_subcommand(
        "rename", "按发票内容重命名发票（文件夹含子文件夹）；每个文件输出一行：状态、原路径、"
                  "新文件名、详情（失败原因或备注）。全部处理完毕时退出状态为 0，有文件失败或"
                  "文件夹无法读取（在标准错误中列出）时为 1，参数有误（例如没有 --rule）时为 2");
    rename
        ->add_option("--rule", ropt.rules,
                     "依次填入六个名称部分之一（至少一个）：字段的成员名或显示名"
                     "（SELLER_NAME/销售方名称、BUYER_NAME/购买方名称、"
                     "INVOICE_NUMBER/发票号码、INVOICE_DATE/开票日期、AMOUNT/价税合计、"
                     "AMOUNT_WITHOUT_TAX/金额(不含税)、TAX_AMOUNT/税额、INVOICE_CODE/发票代码、"
                     "INVOICE_TYPE/发票类型、SERIAL/序号、REMARK/备注、ISSUER/开票人、NONE/无），"
                     "或 CUSTOM=TEXT（自定义内容=TEXT）")
        ->allow_extra_args(false);
    auto *sep_opt = rename->add_option("--separator", separator, "各部分之间的文字（默认 _）");
    auto *save_opt = rename->add_option(
        "--save-dir", ropt.save_dir, "以新文件名复制到此文件夹（不存在时创建），而不是就地重命名");
    auto *copies_opt =
        rename
            ->add_option("--copies", surplus,
                         "复制时同一张发票的重复副本：one 只复制一份（默认），all 全部复制，"
                         "folder 把副本放入保存目录下的“重复发票”文件夹")
            ->check(CLI::IsMember({"one", "all", "folder"}));
    // Has a meaning only when copying, hence the need for --save-dir. It excludes --copies because
    // each of them decides what happens to further files of the same invoice.
    auto *keep_opt = rename
                         ->add_flag("--keep-one", ropt.keep_one,
                                    "与 --save-dir 同用：每张发票只复制一个文件（同一发票的 PDF、"
                                    "OFD、XML 是一张发票），优先 --prefer 的格式；其余跳过"
                                    "（同一发票的其他格式）")
                         ->needs(save_opt)
                         ->excludes(copies_opt);
    rename->add_option("--prefer", ropt.prefer, "--keep-one 优先保留的格式（默认 pdf）")
        ->check(CLI::IsMember({"pdf", "ofd", "xml"}))
        ->needs(keep_opt);
    rename
        ->add_option("--set", ropt.corrections,
                     "FILE:FIELD=VALUE：重命名前更正一个字段，并记住它（同 fields --set）")
        ->allow_extra_args(false);
    rename->add_flag("--dry-run", ropt.dry_run, "只输出将要做的事（状态 pending），不改动任何文件");
    rename->add_flag("--skip-filed", ropt.skip_filed, "跳过归档记录中已归档的发票");
    rename->add_option("PATH", ropt.paths, "发票文件或文件夹")->required();

    std::vector<std::string> unzip_paths;
    bool unzip_list = false;
    auto *unzip = app.add_subcommand(
        "unzip", "Unzip each zip bundle of invoice files (a folder: the bundles in it) into a "
                 "folder of its own name beside it (解压到同名文件夹), never replacing a file: one "
                 "line per file (extracted, path) or entry left out (skipped, bundle, reason)");
    unzip->add_flag("--list", unzip_list,
                    "Only list the bundles: path and the number of invoice files each holds");
    unzip->add_option("PATH", unzip_paths, "Zip files or folders")->required();

    bool undo_dry_run = false;
    auto *undo = app.add_subcommand(
        "undo", "撤销上一次重命名或复制（与窗口共用记录）：每项操作输出一行"
                "（结果、新路径、原路径、原因）；没有可撤销的操作时退出状态为 0");
    undo->add_flag("--dry-run", undo_dry_run, "只输出撤销将做的事，不改动任何文件");

    invoice_cli::HistoryOptions hopt;
    auto *history = app.add_subcommand(
        "history", "The invoices filed by earlier runs (the register shared with the window), "
                   "newest first: one line per filing (time, rename/copy, path written, "
                   "number, date, seller, total with tax), the sums on standard error");
    history->add_option("--from", hopt.from, "Filed on or after this day (YYYY-MM-DD)");
    history->add_option("--to", hopt.to, "Filed on or before this day (YYYY-MM-DD)");
    history->add_option("--seller", hopt.seller, "Part of the seller's name");
    history->add_option("--number", hopt.number, "Part of the invoice number");
    auto *history_format =
        history->add_option("--format", hopt.format, "csv (UTF-8 with BOM) or xlsx")
            ->check(CLI::IsMember({"csv", "xlsx"}));
    auto *history_output =
        history->add_option("-o,--output", hopt.output, "The list file to write (never replaced)");
    // Paired both ways, as for `fields`: run_history looks only at the format and then relies on
    // the path being there.
    history_format->needs(history_output);
    history_output->needs(history_format);
    auto *rebuild_flag = history->add_flag(
        "--rebuild", hopt.rebuild,
        "Set a damaged register aside and fill a new one from the undo journal first");
    // The two work against each other: a rebuild fills the register from the journal, and clearing
    // would empty it again in the same run.
    history->add_flag("--clear", hopt.clear, "清除归档记录: remove every filing from the register")
        ->excludes(rebuild_flag);
    // The help flag each subcommand gets at its creation does not take the default group set
    // above, so its group is set by hand. Without this, help would show it under a heading of its
    // own.
    for (CLI::App *sub : {extract, text, fields, rename, unzip, undo, history}) {
        sub->group("子命令");
        if (CLI::Option *help = sub->get_help_ptr())
            help->group("选项");
    }

    // Double-clicked in Explorer: the console would close before the usage could be read.
    if (args.size() <= 1 && invoice_cli::console_is_own()) {
        // Flushed at the end, so that the whole text is on the screen before the program waits for
        // a key.
        std::cout << app.help() << '\n'
                  << "这是命令行程序，请在命令提示符或 PowerShell 中运行，例如：\n"
                  << "  invoice_renamer_cli rename --rule 销售方名称 --rule 发票号码 D:\\发票\n"
                  << "要使用窗口，请打开同一文件夹中的“发票重命名.exe”。\n\n"
                  << "按任意键关闭此窗口……" << std::flush;
        invoice_cli::wait_for_key();
        return EXIT_BAD_ARGUMENTS;
    }
    // CLI11 takes the arguments after the program's name, last first.
    if (!args.empty()) {
        // The usage line shows the program under the name it was started with. That word is then
        // removed, or the parser would take it for an argument.
        app.name(args.front());
        args.erase(args.begin());
    }
    // For example `fields a.pdf --qr` is handed over as "--qr", "a.pdf", "fields", and the parser
    // takes its words from the back.
    std::reverse(args.begin(), args.end());
    try {
        // Help and version requests also arrive as exceptions, derived from ParseError, so their
        // handlers must stand before the general one. For them app.exit prints the text and
        // returns 0.
        app.parse(args);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // Called for the message it prints. The number it returns is CLI11's own code for the
        // error and is dropped, so that scripts see 2 for every wrong argument.
        app.exit(e);
        return EXIT_BAD_ARGUMENTS;
    }
    // "one" needs no branch: it leaves surplus_copies at the value RenameOptions starts with.
    // IsMember has already refused other words.
    if (surplus == "all")
        ropt.surplus_copies = rename_engine::SurplusCopies::ALL;
    else if (surplus == "folder")
        ropt.surplus_copies = rename_engine::SurplusCopies::SUBFOLDER;

    // A subcommand converts to true when it was found on the command line, so at most one of these
    // tests succeeds.
    if (*extract)
        return run_extract();
    if (*text)
        return run_text(text_file);
    if (*fields) {
        // True only when the option was given; otherwise fopt.separator stays unset.
        if (*fields_sep_opt)
            fopt.separator = fields_separator;
        return run_fields(fopt);
    }
    if (*undo)
        return invoice_cli::run_undo(undo_dry_run);
    if (*unzip)
        return run_unzip(unzip_paths, unzip_list);
    if (*history)
        return invoice_cli::run_history(hopt);
    if (*sep_opt)
        ropt.separator = separator;
    // The one subcommand left, so it needs no test of its own.
    return invoice_cli::run_rename(ropt);
}
