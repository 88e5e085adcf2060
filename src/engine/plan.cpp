// The rename plan and its execution.
#include "plan.h"

#include "file_ops.h"
#include "folder_scan.h"
#include "journal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace rename_engine {

namespace fs = std::filesystem;
using invoice_parser::last_component;

namespace {

// Counters are unique however many files share a name; past this many the run cannot have
// met that many files, and the last resort below is refused if taken.
constexpr int MAX_COUNTER = 100000000;

// Why a file that could not be opened was not read, in the words of the run's failures.
std::string read_failure_reason(const std::error_code &ec) {
#ifdef _WIN32
    if (ec.category() == std::system_category() &&
        (ec.value() == ERROR_SHARING_VIOLATION || ec.value() == ERROR_LOCK_VIOLATION))
        return "文件正被其他程序使用";
#endif
    const std::error_condition c = ec.default_error_condition();
    if (c == std::errc::permission_denied || c == std::errc::operation_not_permitted)
        return "没有读取权限";
    return "无法读取文件：" + ec.message();
}

// The folder exists and refuses new names to this process. Only where the system says so
// cheaply and truly (POSIX permission bits and ACLs, a read-only mount); a folder that does
// not exist yet (a save folder to be made) is not refused.
bool write_refused([[maybe_unused]] const std::string &folder) {
#ifdef _WIN32
    return false;
#else
    const std::string path = folder.empty() ? std::string(".") : folder;
    if (::access(path.c_str(), W_OK | X_OK) == 0)
        return false;
    return errno == EACCES || errno == EROFS || errno == EPERM;
#endif
}

// A name that stays inside the folder it is joined to.
bool is_plain_name(std::string_view name) {
    // A name holding a separator differs from its own last component and is refused: "x/y.pdf" has
    // "y.pdf" as its last part. "." and ".." hold no separator, so they are named explicitly.
    return !name.empty() && name != "." && name != ".." && last_component(name) == name;
}

// The text by which two spellings of one path are recognised: lexically normal, and on Windows,
// whose file systems ignore case, folded to lower case.
std::string path_key(const std::string &path) {
#ifdef _WIN32
    std::wstring wide = to_fs_path(path).lexically_normal().wstring();
    // Folded in place, which keeps the length. The key is for comparing only; the path handed to
    // the file system keeps its original case.
    if (!wide.empty())
        CharLowerBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    return from_fs_path(fs::path(wide));
#else
    // Purely lexical, so it also works for targets that do not exist yet: "d/./a.pdf" and
    // "d/x/../a.pdf" both give "d/a.pdf". Links are not resolved, so two routes to one folder give
    // different keys.
    return to_fs_path(path).lexically_normal().string();
#endif
}

// Something is there, a link counted as itself: a dangling link still blocks a rename to its name.
bool entry_exists(const std::string &path) {
    // The error_code overload keeps a failed query from throwing and ending the whole plan. A
    // status that stays undetermined reads as "not there", which the no-replace operation checks
    // again at run time.
    std::error_code ec;
    return fs::exists(fs::symlink_status(to_fs_path(path), ec));
}

// What a run can rename or copy: a regular file, links followed (a folder or a FIFO put in a
// file's place is not).
bool is_regular_file(const std::string &path) {
    std::error_code ec;
    return fs::is_regular_file(to_fs_path(path), ec);
}

// Builds candidate number `counter`: stem "a", extension ".pdf" and 2 give "a(2).pdf", while 0
// gives the bare "a.pdf". counter_of is the inverse of this format, so a change to one needs the
// same change in the other.
std::string with_counter(const std::string &folder, const invoice_parser::StemAndExtension &name,
                         int counter) {
    if (counter == 0)
        return join_path(folder, name.stem + name.extension);
    return join_path(folder, name.stem + "(" + std::to_string(counter) + ")" + name.extension);
}

// "stem(k).ext" read back as its base "stem.ext" and k (1 to MAX_COUNTER, no leading zero).
std::optional<std::pair<std::string, int>> counter_of(const std::string &path) {
    const std::string name = last_component(path);
    // The counter sits before the extension, so the extension is split off first and put back on
    // the base: "d/a(12).pdf" gives "d/a.pdf" and 12.
    const auto [stem, ext] = invoice_parser::split_extension(name);
    if (stem.size() < 3 || stem.back() != ')')
        return std::nullopt;
    const auto open = stem.rfind('(');
    // The second test refuses empty brackets: "x()" has its "(" at 1, and 1 + 2 reaches its size
    // of 3. A leading zero is refused because with_counter does not write one.
    if (open == std::string::npos || open + 2 >= stem.size() || stem[open + 1] == '0')
        return std::nullopt;
    int k = 0;
    for (std::size_t i = open + 1; i + 1 < stem.size(); ++i) {
        const char c = stem[i];
        // Testing k before the multiplication keeps it from overflowing on a long run of digits: k
        // is at most 1000 here, so the next value is at most 10009. A result such as 1001 is
        // caught after the loop.
        if (c < '0' || c > '9' || k > MAX_COUNTER)
            return std::nullopt;
        k = k * 10 + (c - '0');
    }
    if (k < 1 || k > MAX_COUNTER)
        return std::nullopt;
    return std::pair{join_path(folder_part(path), stem.substr(0, open) + ext), k};
}

// Folds ASCII letters only. The size comparison comes first, so names of different length cost no
// lowered copies.
bool same_name_ignoring_ascii_case(const std::string &a, const std::string &b) {
    return a.size() == b.size() && invoice_parser::ascii_lower(a) == invoice_parser::ascii_lower(b);
}

// The run as it will go, entry after entry: paths freed by earlier renames, paths taken by
// earlier targets, and per name the counter below which every candidate is known to be taken.
class Simulation {
public:
    bool taken(const std::string &path, const std::string &key) const {
        if (claimed_.contains(key))
            return true;
        if (vacated_.contains(key))
            return false;
        return entry_exists(path);
    }
    bool gone(const std::string &key) const { return vacated_.contains(key); }
    bool claimed(const std::string &key) const { return claimed_.contains(key); }

    // Creates the counter at 0 on first use. The reference stays valid while the map grows,
    // because unordered_map does not move its elements; plan_operation relies on this to update
    // the value in place.
    int &first_unknown(const std::string &base_key) { return first_unknown_[base_key]; }

    void claim(const std::string &key) {
        claimed_.insert(key);
        vacated_.erase(key);
    }

    // Frees a path and lowers the counters that had passed over it. If "a.pdf" stands at 3 and
    // "a(1).pdf" is renamed away, its counter drops to 1, so the next file wanting "a.pdf" gets
    // "a(1).pdf". Without this the freed name would be skipped.
    void vacate(const std::string &path) {
        const std::string key = path_key(path);
        vacated_.insert(key);
        claimed_.erase(key);
        // A freed candidate is free again for the names it belongs to.
        if (auto it = first_unknown_.find(key); it != first_unknown_.end())
            it->second = 0;
        // A path can play two parts: "a(1).pdf" is the bare name for its own candidates, reset
        // above, and candidate 1 of "a.pdf", handled here. The counter is only ever lowered, since
        // raising it would skip names not yet tested.
        if (const auto base = counter_of(path)) {
            if (auto it = first_unknown_.find(path_key(base->first));
                it != first_unknown_.end() && it->second > base->second)
                it->second = base->second;
        }
    }

private:
    std::unordered_set<std::string> claimed_;
    std::unordered_set<std::string> vacated_;
    std::unordered_map<std::string, int> first_unknown_;
};

// Earlier comparisons of a file with one in the save folder, by the versions of both: the
// window plans again whenever a setting or a folder changes, and a long list's bytes are then
// read only once. A comparison is kept only when both files had last changed well before it
// began (the rule git keeps for its index): a write within the same tick of the file
// system's clock would leave the version as it was, but a write after that moment cannot.
class ComparisonMemo {
public:
    static ComparisonMemo &shared() {
        static ComparisonMemo memo;
        return memo;
    }
    std::optional<bool> find(const std::string &source, const FileVersion &source_version,
                             const std::string &target, const FileVersion &target_version) {
        std::lock_guard lock(mutex_);
        const auto it = known_.find(key(source, target));
        if (it == known_.end() || !(it->second.source == source_version) ||
            !(it->second.target == target_version))
            return std::nullopt;
        return it->second.same;
    }
    // `began`: a moment before both versions were read, in nanoseconds since 1970.
    void store(const std::string &source, const FileVersion &source_version,
               const std::string &target, const FileVersion &target_version, bool same,
               std::int64_t began) {
        if (!settled(source_version, began) || !settled(target_version, began))
            return;
        std::lock_guard lock(mutex_);
        if (known_.size() >= MAX_KNOWN)
            known_.clear(); // a bound, not a policy: what is dropped is only read again
        known_[key(source, target)] = {source_version, target_version, same};
    }

private:
    static constexpr std::size_t MAX_KNOWN = 1 << 17;
    // Beyond the coarsest tick of the file systems met (two seconds for FAT's times).
    static constexpr std::int64_t SETTLED_NS = 3'000'000'000;
    static bool settled(const FileVersion &v, std::int64_t began) {
        const std::int64_t last = std::max(v.changed, v.modified);
        return last < began - SETTLED_NS;
    }
    static std::string key(const std::string &source, const std::string &target) {
        return source + '\0' + target;
    }
    struct Known {
        FileVersion source, target;
        bool same = false;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Known> known_;
};

std::int64_t now_since_1970() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The file at `candidate` holds the bytes of `source`: sizes first, then the bytes, unless
// both versions were compared before. `began`: a moment before the source's version was read.
bool holds_copy(const std::string &source, const FileVersion &source_version,
                const std::string &candidate, std::int64_t began) {
    const std::optional<FileVersion> target = regular_file_version(candidate, false);
    if (!target || target->size != source_version.size)
        return false;
    if (target->identity == source_version.identity)
        return true;
    ComparisonMemo &memo = ComparisonMemo::shared();
    if (const auto known = memo.find(source, source_version, candidate, *target))
        return *known;
    const bool same = same_bytes(source, candidate);
    // Kept only when neither changed while it was read.
    if (regular_file_version(source, true) == source_version &&
        regular_file_version(candidate, false) == target)
        memo.store(source, source_version, candidate, *target, same, began);
    return same;
}

// The regular files in the save folder by the name they carry without their counter, in
// counter order, and by size: where an earlier copy of a file may be. The folder is read once,
// when the first copy is planned, and the files of a name are measured when that name is first
// planned: a long list of one name then costs one stat per file, not one per pair.
class SaveFolderFiles {
public:
    struct File {
        std::string path;
        std::string key;
        bool taken = false; // found to be an earlier entry's copy
    };
    struct Name {
        std::vector<std::pair<int, File>> files; // by counter
        bool measured = false;
        std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_size; // into files
    };

    explicit SaveFolderFiles(std::string folder) : folder_(std::move(folder)) {}

    // The files under this name, measured; nullptr when there are none.
    Name *under(const std::string &base_key) {
        if (!read_)
            read();
        const auto it = by_base_.find(base_key);
        if (it == by_base_.end())
            return nullptr;
        Name &name = it->second;
        if (!name.measured) {
            name.measured = true;
            for (std::size_t i = 0; i < name.files.size(); ++i)
                if (const auto v = regular_file_version(name.files[i].second.path, false))
                    name.by_size[v->size].push_back(i);
        }
        return &name;
    }

private:
    // Every name, whatever it holds: measuring a name's files leaves out all but regular files.
    // A folder that cannot be listed holds no copy known to be there.
    void read() {
        read_ = true;
        std::optional<std::vector<std::string>> names;
        try {
            names = list_folder(folder_);
        } catch (const fs::filesystem_error &) {
        }
        if (!names)
            return;
        for (const std::string &entry : *names) {
            const std::string path = join_path(folder_, entry);
            const std::string key = path_key(path);
            by_base_[key].files.push_back({0, {path, key}});
            if (const auto base = counter_of(path))
                by_base_[path_key(base->first)].files.push_back({base->second, {path, key}});
        }
        for (auto &[base, name] : by_base_)
            std::sort(name.files.begin(), name.files.end(),
                      [](const auto &a, const auto &b) { return a.first < b.first; });
    }

    std::string folder_;
    bool read_ = false;
    std::unordered_map<std::string, Name> by_base_;
};

// A copy of the source made before: a file under its name, with a counter or without, that
// holds the same bytes and that no earlier entry of this run has taken; the lowest counter
// first.
std::optional<std::string> earlier_copy(const std::string &source, const std::string &base_key,
                                        SaveFolderFiles &files, const Simulation &sim) {
    SaveFolderFiles::Name *name = files.under(base_key);
    if (!name)
        return std::nullopt;
    const std::int64_t began = now_since_1970();
    const std::optional<FileVersion> version = regular_file_version(source, true);
    if (!version)
        return std::nullopt;
    const auto same_size = name->by_size.find(version->size);
    if (same_size == name->by_size.end())
        return std::nullopt;
    const std::string source_key = path_key(source);
    for (const std::size_t i : same_size->second) {
        SaveFolderFiles::File &file = name->files[i].second;
        // The file itself, in its own folder, is at its name rather than copied.
        if (file.taken || file.key == source_key || sim.claimed(file.key))
            continue;
        if (holds_copy(source, *version, file.path, began)) {
            file.taken = true;
            return file.path;
        }
    }
    return std::nullopt;
}

void plan_operation(PlanEntry &entry, const std::string &save_directory, Simulation &sim,
                    SaveFolderFiles &save_folder) {
    const bool copy = !save_directory.empty();
    const std::string folder = copy ? save_directory : folder_part(entry.source);
    const auto name = invoice_parser::split_extension(entry.proposed_name);
    const std::string source_key = path_key(entry.source);
    const std::string base_key = path_key(with_counter(folder, name, 0));
    int &start = sim.first_unknown(base_key);

    const auto unchanged = [&](int k) {
        // Every candidate up to the file's own is taken, its own one by itself.
        start = std::max(start, k + 1);
        entry.action = PlanAction::UNCHANGED;
        entry.final_name = last_component(entry.source);
    };
    // A file already under its name, with a counter or without, is at its target: moving it to
    // a lower counter that has come free would make the same run rename again, and a run
    // followed by the same run must change nothing.
    const auto own = counter_of(entry.source);
    if (source_key == base_key && start > 0)
        return unchanged(0);
    if (own && path_key(own->first) == base_key) {
        entry.action = PlanAction::UNCHANGED;
        entry.final_name = last_component(entry.source);
        return;
    }
    // A copy run over files copied before leaves those copies be, whatever their counters,
    // rather than copy each file again under the next one.
    if (copy) {
        if (const auto copied = earlier_copy(entry.source, base_key, save_folder, sim)) {
            sim.claim(path_key(*copied));
            entry.action = PlanAction::UNCHANGED;
            entry.final_name = last_component(*copied);
            entry.already_copied = true;
            return;
        }
    }
    for (int k = start; k <= MAX_COUNTER; ++k) {
        const std::string candidate = with_counter(folder, name, k);
        const std::string key = k == 0 ? base_key : path_key(candidate);
        if (key == source_key)
            return unchanged(k);
        if (!sim.taken(candidate, key)) {
            start = k + 1;
            sim.claim(key);
            entry.target = candidate;
            entry.counter = k > 0;
            break;
        }
        // The same file under a name that differs only in letter case (a case-blind file
        // system) or through a second link: it already has the name.
        std::error_code ec;
        if (same_name_ignoring_ascii_case(last_component(candidate),
                                          last_component(entry.source)) &&
            folder_part(candidate) == folder_part(entry.source) &&
            fs::equivalent(to_fs_path(candidate), to_fs_path(entry.source), ec))
            return unchanged(k);
    }
    if (entry.target.empty()) {
        // Every counter taken: the untested last resort, as the free-path rule gives it; the
        // no-replace operation refuses it if it is taken too.
        start = MAX_COUNTER + 1;
        entry.target =
            join_path(folder, name.stem + "_" + std::to_string(MAX_COUNTER + 1) + name.extension);
        entry.counter = true;
        sim.claim(path_key(entry.target));
    }
    entry.action = copy ? PlanAction::COPY : PlanAction::RENAME;
    entry.final_name = last_component(entry.target);
    if (!copy)
        sim.vacate(entry.source);
}

} // namespace

// One filled field is enough. The tax amount counts too, although no rule field stands for it; the
// original file name does not.
bool has_any_field(const InvoiceData &r) {
    return !(r.seller_name.empty() && r.buyer_name.empty() && r.invoice_number.empty() &&
             r.invoice_date.empty() && r.amount.empty() && r.tax_amount.empty() &&
             r.total_amount.empty() && r.remark.empty() && r.issuer.empty());
}

std::vector<RuleField>
missing_fields(const std::array<RenameRule, RenameEngine::RULE_COUNT> &rules,
               const std::array<std::string_view, RenameEngine::RULE_COUNT> &parts) {
    std::vector<RuleField> missing;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const RuleField f = rules[i].field;
        if (f == RuleField::NONE || f == RuleField::CUSTOM || f == RuleField::SERIAL ||
            !parts[i].empty())
            continue;
        if (std::find(missing.begin(), missing.end(), f) == missing.end())
            missing.push_back(f);
    }
    return missing;
}

bool amount_for_total(const std::array<RenameRule, RenameEngine::RULE_COUNT> &rules,
                      const InvoiceData &record) {
    if (!record.total_amount.empty() || record.amount.empty())
        return false;
    return std::any_of(rules.begin(), rules.end(),
                       [](const RenameRule &rule) { return rule.field == RuleField::AMOUNT; });
}

Proposal propose_name(const RenameEngine &engine, const InvoiceData &record,
                      const std::string &serial) {
    const auto rules = engine.rules();
    std::array<std::string, RenameEngine::RULE_COUNT> values;
    std::array<std::string_view, RenameEngine::RULE_COUNT> parts;
    std::vector<RuleField> cut;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        bool was_cut = false;
        values[i] = rules[i].field == RuleField::SERIAL
                        ? serial
                        : engine._get_field_value(rules[i], record, &was_cut);
        parts[i] = values[i];
        if (was_cut && std::find(cut.begin(), cut.end(), rules[i].field) == cut.end())
            cut.push_back(rules[i].field);
    }
    Proposal proposal{
        RenameEngine::join_name_parts(parts, engine.separator(), record.original_filename),
        missing_fields(rules, parts), amount_for_total(rules, record)};
    proposal.unnamed =
        !proposal.missing.empty() &&
        std::all_of(parts.begin(), parts.end(), [](std::string_view p) { return p.empty(); });
    proposal.cut = std::move(cut);
    return proposal;
}

// Counts the entries that touch the disk. execute_plan opens a journal run only when this is above
// zero.
int RenamePlan::operations() const {
    int n = 0;
    for (const PlanEntry &e : entries)
        n += e.action == PlanAction::RENAME || e.action == PlanAction::COPY;
    return n;
}

int RenamePlan::counters() const {
    int n = 0;
    for (const PlanEntry &e : entries)
        n += e.counter && (e.action == PlanAction::RENAME || e.action == PlanAction::COPY);
    return n;
}

RenamePlan plan_renames(const std::vector<PlanInput> &inputs, const std::string &save_directory,
                        SurplusCopies surplus) {
    RenamePlan plan;
    plan.save_directory = save_directory;
    plan.entries.reserve(inputs.size());
    Simulation sim;
    SaveFolderFiles save_folder(save_directory);
    std::unordered_map<std::string, bool> writable;
    const bool copy = !save_directory.empty();
    const std::string duplicates_folder =
        copy ? join_path(save_directory, std::string(DUPLICATES_FOLDER)) : std::string();
    SaveFolderFiles duplicates_files(duplicates_folder);
    // The entries this run copies, by size: a later file of the same bytes is not copied too.
    std::unordered_map<std::uintmax_t, std::vector<std::size_t>> copied_by_size;
    const auto same_bytes_as = [&](const std::string &source) -> std::optional<std::size_t> {
        const std::optional<FileVersion> version = regular_file_version(source, true);
        if (!version)
            return std::nullopt;
        const auto it = copied_by_size.find(version->size);
        if (it == copied_by_size.end())
            return std::nullopt;
        for (const std::size_t earlier : it->second)
            if (same_bytes(plan.entries[earlier].source, source))
                return earlier;
        return std::nullopt;
    };
    for (std::size_t index = 0; index < inputs.size(); ++index) {
        const PlanInput &input = inputs[index];
        PlanEntry &entry = plan.entries.emplace_back();
        entry.source = input.path;
        entry.proposed_name = input.proposed_name;
        entry.final_name = last_component(input.path);
        if (sim.gone(path_key(input.path)) || !is_regular_file(input.path)) {
            entry.action = PlanAction::FAILED;
            entry.reason = "文件已不存在";
        } else if (!input.recognised) {
            // Nothing was read because nothing could be: that is no unreadable invoice but a
            // file the run cannot handle, and the user can do something about it.
            if (const std::error_code ec = read_refusal(input.path)) {
                entry.action = PlanAction::FAILED;
                entry.reason = read_failure_reason(ec);
            } else {
                entry.action = PlanAction::UNRECOGNISED;
            }
        } else if (!is_plain_name(input.proposed_name)) {
            entry.action = PlanAction::FAILED;
            entry.reason = "无效的文件名";
        } else if (copy && input.copy_of && surplus == SurplusCopies::ONE_OF_EACH) {
            entry.action = PlanAction::UNCHANGED;
            entry.surplus_left = true;
        } else if (const auto same = copy && surplus != SurplusCopies::ALL
                                         ? same_bytes_as(input.path)
                                         : std::nullopt) {
            entry.action = PlanAction::UNCHANGED;
            entry.already_copied = true;
            entry.same_as = *same;
            entry.final_name = plan.entries[*same].final_name;
        } else {
            const bool aside = copy && input.copy_of && surplus == SurplusCopies::SUBFOLDER;
            plan_operation(entry, aside ? duplicates_folder : save_directory, sim,
                           aside ? duplicates_files : save_folder);
            if (aside && (entry.action == PlanAction::COPY || entry.already_copied))
                plan.duplicates_directory = duplicates_folder;
            // What the run would be refused is shown as refused now, not as 待处理.
            if (entry.action == PlanAction::RENAME || entry.action == PlanAction::COPY) {
                const std::string folder = folder_part(entry.target);
                auto known = writable.find(folder);
                if (known == writable.end())
                    known = writable.emplace(folder, !write_refused(folder)).first;
                if (!known->second) {
                    // The name stays the one the rules give: what the user would get once
                    // the folder may be changed.
                    entry.action = PlanAction::FAILED;
                    entry.reason = "没有写入权限";
                    entry.target.clear();
                    entry.counter = false;
                }
            }
            // A copy made by this run or found from an earlier one serves every file of its
            // bytes.
            if (copy && (entry.action == PlanAction::COPY || entry.already_copied)) {
                if (const auto version = regular_file_version(entry.source, true))
                    copied_by_size[version->size].push_back(index);
            }
        }
    }
    return plan;
}

InvoiceGroups group_invoices(const std::vector<const InvoiceData *> &records) {
    InvoiceGroups groups;
    groups.copy_of.assign(records.size(), std::nullopt);
    groups.copies.assign(records.size(), 0);
    // The first file of each invoice known by a whole identity (code and number, or a
    // digital invoice's 20 digits).
    std::unordered_map<std::string, std::size_t> by_identity;
    // An older number without its code, by number and date: the first file of each total, and
    // the first file that has none, which matches any total.
    struct Dated {
        std::unordered_map<std::string, std::size_t> by_total;
        std::optional<std::size_t> first, without_total;
    };
    std::unordered_map<std::string, Dated> by_date;
    const auto digital = [](const std::string &number) {
        return number.size() == 20 && number.find_first_not_of("0123456789") == std::string::npos;
    };
    for (std::size_t i = 0; i < records.size(); ++i) {
        const InvoiceData &r = *records[i];
        if (!has_any_field(r))
            continue;
        std::optional<std::size_t> first;
        if (r.invoice_number.empty() ||
            (r.invoice_code.empty() && !digital(r.invoice_number) && r.invoice_date.empty())) {
            // No number to know it by: the same invoice only where everything read agrees (a
            // copy of the same file).
            const std::string all = "\x01" + r.invoice_number + '\n' + r.invoice_date + '\n' +
                                    r.seller_name + '\n' + r.buyer_name + '\n' + r.amount + '\n' +
                                    r.tax_amount + '\n' + r.total_amount + '\n' + r.remark + '\n' +
                                    r.issuer;
            const auto [it, added] = by_identity.try_emplace(all, i);
            if (!added)
                first = it->second;
        } else if (!r.invoice_code.empty() || digital(r.invoice_number)) {
            const auto [it, added] =
                by_identity.try_emplace(r.invoice_code + '\n' + r.invoice_number, i);
            if (!added)
                first = it->second;
        } else if (!r.invoice_date.empty()) {
            Dated &d = by_date[r.invoice_number + '\n' + r.invoice_date];
            if (r.total_amount.empty())
                first = d.first;
            else if (const auto it = d.by_total.find(r.total_amount); it != d.by_total.end())
                first = it->second;
            else
                first = d.without_total;
            if (!first) {
                if (!d.first)
                    d.first = i;
                if (r.total_amount.empty())
                    d.without_total = i;
                else
                    d.by_total.emplace(r.total_amount, i);
            }
        }
        if (first) {
            groups.copy_of[i] = first;
            ++groups.copies[*first];
            ++groups.surplus;
        } else {
            ++groups.invoices;
        }
    }
    return groups;
}

std::vector<bool> find_duplicates(const std::vector<const InvoiceData *> &records) {
    const InvoiceGroups groups = group_invoices(records);
    std::vector<bool> duplicate(records.size(), false);
    for (std::size_t i = 0; i < records.size(); ++i)
        duplicate[i] = groups.copy_of[i].has_value();
    return duplicate;
}

std::vector<std::vector<std::size_t>>
same_invoice_files(const std::vector<const InvoiceData *> &records) {
    // The members of each invoice as group_invoices knows them, so that the copies counted and
    // the files kept agree.
    const InvoiceGroups groups = group_invoices(records);
    std::unordered_map<std::size_t, std::vector<std::size_t>> members;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (groups.copy_of[i] || groups.copies[i] > 0)
            members[groups.copy_of[i].value_or(i)].push_back(i);
    std::vector<std::vector<std::size_t>> others(records.size());
    for (const auto &[first, group] : members)
        for (std::size_t i : group)
            for (std::size_t j : group)
                if (i != j)
                    others[i].push_back(j);
    return others;
}

std::vector<bool> kept_files(const std::vector<std::string> &paths,
                             const std::vector<const InvoiceData *> &records,
                             const std::string &preferred) {
    const auto others = same_invoice_files(records);
    const std::string want = invoice_parser::ascii_lower(preferred);
    const auto preferred_at = [&](std::size_t i) {
        return invoice_parser::ascii_lower(invoice_parser::extension_of(paths[i])) == want;
    };
    std::vector<bool> kept(records.size(), true);
    for (std::size_t i = 0; i < records.size(); ++i) {
        // The file kept of i's invoice: the first preferred one among i and its others, else
        // the first of them.
        std::size_t first = i, first_preferred = preferred_at(i) ? i : records.size();
        for (std::size_t j : others[i]) {
            first = std::min(first, j);
            if (preferred_at(j))
                first_preferred = std::min(first_preferred, j);
        }
        kept[i] = i == (first_preferred < records.size() ? first_preferred : first);
    }
    return kept;
}

std::string normal_save_directory(const std::string &directory) {
    std::error_code ec;
    const fs::path dir = to_fs_path(directory);
    if (directory.empty() || fs::exists(fs::symlink_status(dir, ec)))
        return directory;
    return from_fs_path(dir.lexically_normal());
}

std::optional<std::string> prepare_save_directory(const std::string &directory, bool create,
                                                  std::vector<std::string> *created) {
    std::error_code ec;
    const fs::file_status st = fs::status(to_fs_path(directory), ec);
    if (fs::is_directory(st))
        return std::nullopt;
    if (fs::exists(st))
        return "保存目录不是文件夹：" + directory;
    if (!create)
        return "保存目录不存在：" + directory;
    // Only the folders of the path as its text reads, ".." taken out: "a/nope/../made" makes
    // "a/made" alone, which is where the copies go (see normal_save_directory).
    fs::path p = fs::absolute(to_fs_path(directory), ec).lexically_normal();
    if (!p.has_filename())
        p = p.parent_path(); // a trailing separator
    const fs::path dir = p;
    // The missing folders, outermost first.
    std::vector<fs::path> missing;
    while (!p.empty() && !fs::exists(fs::symlink_status(p, ec))) {
        missing.insert(missing.begin(), p);
        if (p == p.parent_path())
            break;
        p = p.parent_path();
    }
    ec.clear();
    for (const fs::path &m : missing) {
        // Each folder this call made, and only those (not one made meanwhile by another
        // program), is recorded, so that undo removes exactly them.
        if (fs::create_directory(m, ec) && created)
            created->push_back(from_fs_path(m));
        if (ec)
            break;
    }
    if (!ec && fs::is_directory(dir, ec))
        return std::nullopt;
    // `p` is the outermost part of the way that is there: a file there is in the way; a place
    // that takes no new folder (a system folder, a vanished parent) is not a file gone.
    std::error_code there_ec;
    std::string why;
    if (!p.empty() && fs::exists(fs::status(p, there_ec)) && !fs::is_directory(p, there_ec))
        why = "“" + from_fs_path(p) + "”不是文件夹";
    else if (const std::error_condition c = ec.default_error_condition();
             !ec || c == std::errc::no_such_file_or_directory || c == std::errc::not_a_directory)
        why = "无法在此处创建文件夹";
    else
        why = failure_reason(ec, directory, directory);
    return "无法创建保存目录：" + directory + "（" + why + "）";
}

std::string failure_reason(const std::error_code &ec, const std::string &source,
                           const std::string &target) {
    enum class Kind { TOO_LONG, NO_FOLDER_OR_FILE, NO_PERMISSION, DISK_FULL, EXISTS, OTHER };
    Kind kind = Kind::OTHER;
#ifdef _WIN32
    if (ec.category() == std::system_category()) {
        switch (ec.value()) {
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BUFFER_OVERFLOW:
            kind = Kind::TOO_LONG;
            break;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME: {
            // A name past the 255 UTF-16 units a Windows file system holds is refused as an
            // invalid name or a missing path (Wine), not as too long.
            std::size_t units = 0;
            for (const unsigned char b : last_component(target))
                units += (b & 0xC0) != 0x80 ? (b >= 0xF0 ? 2 : 1) : 0;
            kind = units > 255 ? Kind::TOO_LONG : Kind::NO_FOLDER_OR_FILE;
            break;
        }
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            kind = ec.value() == ERROR_ACCESS_DENIED || ec.value() == ERROR_WRITE_PROTECT
                       ? Kind::NO_PERMISSION
                       : Kind::OTHER;
            break;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            kind = Kind::DISK_FULL;
            break;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            kind = Kind::EXISTS;
            break;
        default:
            break;
        }
    }
#endif
    if (kind == Kind::OTHER) {
        const std::error_condition c = ec.default_error_condition();
        if (c == std::errc::filename_too_long)
            kind = Kind::TOO_LONG;
        else if (c == std::errc::no_such_file_or_directory || c == std::errc::not_a_directory)
            kind = Kind::NO_FOLDER_OR_FILE;
        else if (c == std::errc::permission_denied || c == std::errc::operation_not_permitted ||
                 c == std::errc::read_only_file_system)
            kind = Kind::NO_PERMISSION;
        else if (c == std::errc::no_space_on_device
#ifdef EDQUOT
                 || (ec.category() == std::generic_category() && ec.value() == EDQUOT)
#endif
        )
            kind = Kind::DISK_FULL;
        else if (c == std::errc::file_exists)
            kind = Kind::EXISTS;
    }
    switch (kind) {
    case Kind::TOO_LONG:
        return "名称过长";
    case Kind::NO_FOLDER_OR_FILE: {
        if (!entry_exists(source))
            return "文件已不存在";
        std::error_code dir_ec;
        const std::string folder = folder_part(target);
        if (!folder.empty() && !fs::is_directory(to_fs_path(folder), dir_ec))
            return "目标文件夹不存在";
        return "文件已不存在";
    }
    case Kind::NO_PERMISSION:
        return "没有写入权限";
    case Kind::DISK_FULL:
        return "磁盘已满";
    case Kind::EXISTS:
        return "目标文件已存在";
    case Kind::OTHER:
        break;
    }
    return ec.message();
}

namespace {

void run_operation(const PlanEntry &entry, bool copy, Journal *journal,
                   std::string &journal_failure, const RunCallbacks &callbacks,
                   EntryOutcome &outcome) {
    outcome.kind = OutcomeKind::FAILED;
    if (!journal_failure.empty()) {
        outcome.reason = journal_failure;
        return;
    }
    const std::optional<FileStamp> stamp = stamp_file(entry.source);
    if (!stamp) {
        outcome.reason = "文件已不存在";
        return;
    }
    std::uint64_t seq = 0;
    if (journal) {
        try {
            // A rename keeps the file's identity; a copy's is recorded once the file exists.
            seq = journal->record(copy ? "copy" : "rename", entry.source, entry.target, *stamp,
                                  copy ? std::nullopt : identity_of(entry.source));
        } catch (const std::exception &e) {
            // Without its record an operation could not be taken back: stop here.
            journal_failure = std::string("无法写入撤销记录：") + e.what();
            outcome.reason = journal_failure;
            return;
        }
    }
    if (callbacks.before_operation)
        callbacks.before_operation(entry);
    try {
        if (copy && journal)
            copy_no_replace(to_fs_path(entry.source), to_fs_path(entry.target),
                            [&](const FileIdentity &made) {
                                try {
                                    journal->record_made(seq, made);
                                } catch (const std::exception &e) {
                                    journal_failure = std::string("无法写入撤销记录：") + e.what();
                                    throw;
                                }
                            });
        else if (copy)
            copy_no_replace(to_fs_path(entry.source), to_fs_path(entry.target));
        else
            rename_no_replace(to_fs_path(entry.source), to_fs_path(entry.target));
    } catch (const fs::filesystem_error &e) {
        outcome.reason = journal_failure.empty()
                             ? failure_reason(e.code(), entry.source, entry.target)
                             : journal_failure;
        return;
    } catch (const std::exception &e) {
        outcome.reason = journal_failure.empty() ? e.what() : journal_failure;
        return;
    }
    outcome.kind = OutcomeKind::DONE;
    if (!copy)
        outcome.path = entry.target;
    if (journal) {
        if (const auto after = stamp_file(entry.target))
            journal->record_done(seq, *after, identity_of(entry.target));
        outcome.run_id = journal->run_id();
        outcome.journal_seq = seq;
    }
}

} // namespace

std::vector<EntryOutcome> execute_plan(const RenamePlan &plan, Journal *journal,
                                       const std::atomic<bool> *stop,
                                       const RunCallbacks &callbacks) {
    std::vector<EntryOutcome> outcomes(plan.entries.size());
    const bool copy = !plan.save_directory.empty();
    const bool journaled = journal && plan.operations() > 0;
    if (journaled) {
        try {
            journal->begin_run(copy ? "copy" : "rename", plan.save_directory,
                               plan.created_directories);
        } catch (const JournalBusy &e) {
            throw JournalUnavailable(e.what());
        } catch (const std::exception &e) {
            throw JournalUnavailable(std::string("无法写入撤销记录：") + e.what());
        }
    }
    std::string journal_failure;
    for (std::size_t i = 0; i < plan.entries.size(); ++i) {
        if (stop && *stop)
            break;
        if (callbacks.before && !callbacks.before(i))
            continue;
        const PlanEntry &entry = plan.entries[i];
        EntryOutcome &outcome = outcomes[i];
        outcome.path = entry.source;
        switch (entry.action) {
        case PlanAction::UNCHANGED:
            outcome.kind = OutcomeKind::UNCHANGED;
            break;
        case PlanAction::UNRECOGNISED:
            outcome.kind = OutcomeKind::UNRECOGNISED;
            break;
        case PlanAction::FAILED:
            outcome.kind = OutcomeKind::FAILED;
            outcome.reason = entry.reason;
            break;
        case PlanAction::RENAME:
        case PlanAction::COPY:
            run_operation(entry, copy, journaled ? journal : nullptr, journal_failure, callbacks,
                          outcome);
            break;
        }
        if (callbacks.after)
            callbacks.after(i, outcome);
    }
    if (journaled)
        journal->end_run();
    return outcomes;
}

} // namespace rename_engine
