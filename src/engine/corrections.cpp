/*
 * Remembers the values a user typed over what was read from an invoice, and puts them into the
 * record when the same file is met again. A file is known by content_key, which find turns into
 * its corrections for apply_corrections to write. The store mirrors one JSON file: set and reset
 * read it again before changing it, then save writes it whole to a temporary file and moves that
 * over the old one. One table of fields decides which names are accepted and which record member
 * each one fills.
 */
#include "corrections.h"

#include "journal.h"
#include "sha256.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rename_engine {

namespace fs = std::filesystem;

// Each row holds the member name used as the stored key, the name shown to the user, the name used
// in rules, and the record member to fill. The table is static, so pointers to its rows stay
// valid.
const std::vector<CorrectableField> &correctable_fields() {
    static const std::vector<CorrectableField> fields = {
        {"seller_name", "销售方名称", "SELLER_NAME", &InvoiceData::seller_name},
        {"buyer_name", "购买方名称", "BUYER_NAME", &InvoiceData::buyer_name},
        {"invoice_number", "发票号码", "INVOICE_NUMBER", &InvoiceData::invoice_number},
        {"invoice_code", "发票代码", "INVOICE_CODE", &InvoiceData::invoice_code},
        {"invoice_date", "开票日期", "INVOICE_DATE", &InvoiceData::invoice_date},
        {"amount", "金额(不含税)", "AMOUNT_WITHOUT_TAX", &InvoiceData::amount},
        {"tax_amount", "税额", "TAX_AMOUNT", &InvoiceData::tax_amount},
        {"total_amount", "价税合计", "AMOUNT", &InvoiceData::total_amount},
        {"issuer", "开票人", "ISSUER", &InvoiceData::issuer},
        {"remark", "备注", "REMARK", &InvoiceData::remark},
    };
    return fields;
}

// Matching is case-sensitive, and that matters: "amount" is the sum without tax, while "AMOUNT" is
// the rule name of total_amount. The empty-rule test keeps an empty name from matching a row
// without a rule name.
const CorrectableField *correctable_field(std::string_view name) {
    for (const CorrectableField &f : correctable_fields())
        if (name == f.member || name == f.shown || (!f.rule.empty() && name == f.rule))
            return &f;
    return nullptr;
}

// Walks the table, not the corrections, so the shown names come back in table order and unknown
// keys are ignored.
std::vector<std::string> apply_corrections(InvoiceData &record, const Corrections &corrections) {
    std::vector<std::string> changed;
    for (const CorrectableField &f : correctable_fields()) {
        const auto it = corrections.find(std::string(f.member));
        if (it == corrections.end())
            continue;
        // The buyer typed is the buyer as printed, and the name the slot takes.
        if (f.field == &InvoiceData::buyer_name)
            record.buyer_name_printed.clear();
        record.*f.field = it->second;
        // The user's even where it agrees with what was read.
        changed.emplace_back(f.shown);
    }
    return changed;
}

// The key depends on size and content, not on the path, so corrections survive a rename and also
// apply to an identical copy. A 1024-byte file gets "1024-" followed by its hash. Nothing is
// returned when the file cannot be read.
std::optional<std::string> content_key(const std::string &path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(to_fs_path(path), ec);
    if (ec)
        return std::nullopt;
    const auto hash = invoice_parser::file_sha256(path);
    if (!hash)
        return std::nullopt;
    return std::to_string(size) + "-" + *hash;
}

std::string default_corrections_path() {
    const std::string dir = app_data_directory();
    return dir.empty() ? std::string() : join_path(dir, std::string(CORRECTIONS_FILE_NAME));
}

CorrectionStore::CorrectionStore(std::string path) : path_(std::move(path)) {
    load();
}

Corrections CorrectionStore::find(const std::string &key) const {
    const auto it = files_.find(key);
    return it == files_.end() ? Corrections{} : it->second;
}

bool CorrectionStore::empty() const {
    return files_.empty();
}

// Replaces what is in memory with what is on disk. An empty path or a file that cannot be opened
// leaves the store empty.
void CorrectionStore::load() const {
    files_.clear();
    if (path_.empty())
        return;
    std::ifstream in(to_fs_path(path_), std::ios::binary);
    if (!in)
        return;
    try {
        const nlohmann::json j = nlohmann::json::parse(in);
        // A missing "files" throws and counts as damage, whereas an unknown field or a value that
        // is not text is merely left out.
        for (const auto &[key, fields] : j.at("files").items()) {
            Corrections c;
            for (const auto &[member, value] : fields.items())
                if (correctable_field(member) && value.is_string())
                    c[member] = value.get<std::string>();
            if (!c.empty())
                files_[key] = std::move(c);
        }
    } catch (const std::exception &) {
        // Not ours to overwrite: set aside whole, and start again.
        in.close();
        // Closed first, since Windows does not rename a file held open this way. A failed rename
        // is ignored.
        std::error_code ec;
        fs::rename(to_fs_path(path_), to_fs_path(path_ + ".damaged"), ec);
        files_.clear();
    }
}

// No value removes the correction; an empty string is a value and is stored as one. Any accepted
// field name may be given, but the member name is what gets stored.
void CorrectionStore::set(const std::string &key, std::string_view member,
                          std::optional<std::string> value) {
    const CorrectableField *field = correctable_field(member);
    if (!field)
        throw std::runtime_error("无法更正的字段: " + std::string(member));
    // The length is in bytes, and a Chinese character usually takes three in UTF-8.
    if (value && value->size() > MAX_CORRECTION_LENGTH)
        throw std::runtime_error("更正的内容过长");
    // Picks up what another running instance has saved since, which the full rewrite in save would
    // otherwise drop.
    load();
    Corrections &c = files_[key];
    if (value)
        c[std::string(field->member)] = *value;
    else
        c.erase(std::string(field->member));
    // The lookup above creates an entry for a new key; one left without fields must not be stored
    // or counted.
    if (c.empty())
        files_.erase(key);
    // Checked before save, so the file on disk keeps its old content when the limit is passed.
    if (files_.size() > MAX_CORRECTED_FILES)
        throw std::runtime_error("已记住的更正过多");
    save();
}

void CorrectionStore::reset(const std::string &key) {
    load();
    if (files_.erase(key) > 0)
        save();
}

void CorrectionStore::save() const {
    if (path_.empty())
        return;
    nlohmann::json j;
    j["version"] = 1;
    j["files"] = nlohmann::json::object();
    for (const auto &[key, c] : files_)
        for (const auto &[member, value] : c)
            j["files"][key][member] = value;
    // With `replace`, bytes that are not valid UTF-8 become the replacement character; by default
    // dump would throw on them.
    const std::string text = j.dump(1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::error_code ec;
    fs::create_directories(to_fs_path(path_).parent_path(), ec);
    std::random_device seed;
    // In the same folder as the final file, so that the last step is a rename within one file
    // system. The random part keeps two writers apart.
    const std::string temporary = path_ + "." + std::to_string(seed()) + ".tmp";
    // Throws every time, so the code after a call to it does not run. Open handles are closed
    // before it is called.
    const auto fail = [&](const char *what) {
        fs::remove(to_fs_path(temporary), ec);
        throw std::runtime_error(std::string("无法保存手动修改（") + what + "）: " + path_);
    };
#ifdef _WIN32
    std::FILE *f = _wfopen(to_fs_path(temporary).c_str(), L"wbx");
    if (!f)
        fail("无法创建文件");
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Buffered bytes may only reach the disk here, so a full disk can show up at the close.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed)
        fail("写入失败");
    if (!MoveFileExW(to_fs_path(temporary).c_str(), to_fs_path(path_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        fail("无法替换文件");
#else
    // Private from its first byte: it holds the names of the user's counterparties.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        fail("无法创建文件");
    std::size_t done = 0;
    // write may take fewer bytes than asked: of 10000, a first call taking 4096 leaves 5904 for
    // the next.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            fail("写入失败");
        }
        done += static_cast<std::size_t>(n);
    }
    // The content must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    const bool synced = ::fsync(fd) == 0;
    if (::close(fd) != 0 || !synced)
        fail("写入失败");
    // Replaces the old file in one step, so a reader sees either the old corrections or the new
    // ones.
    if (::rename(temporary.c_str(), path_.c_str()) != 0)
        fail("无法替换文件");
#endif
}

} // namespace rename_engine
