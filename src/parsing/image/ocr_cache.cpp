#include "image/ocr_cache.h"

#include "diagnostics.h"
#include "invoice_version.h"
#include "path_rules.h"

#include <mupdf/fitz.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

namespace invoice_parser::image {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::optional<std::pair<std::uintmax_t, std::int64_t>> size_and_time(const fs::path &p) {
    std::error_code ec;
    const auto status = fs::status(p, ec);
    if (ec || !fs::is_regular_file(status))
        return std::nullopt;
    const std::uintmax_t size = fs::file_size(p, ec);
    if (ec)
        return std::nullopt;
    const auto time = fs::last_write_time(p, ec);
    if (ec)
        return std::nullopt;
    return std::make_pair(size, static_cast<std::int64_t>(time.time_since_epoch().count()));
}

json to_json(const InvoiceData &d) {
    json j = {{"seller_name", d.seller_name},
              {"buyer_name", d.buyer_name},
              {"invoice_number", d.invoice_number},
              {"invoice_date", d.invoice_date},
              {"amount", d.amount},
              {"tax_amount", d.tax_amount},
              {"total_amount", d.total_amount},
              {"remark", d.remark},
              {"issuer", d.issuer},
              {"recognised", json::array()},
              {"page",
               {{"size", {d.recognised_page.width, d.recognised_page.height}},
                {"quarter_turns", d.recognised_page.quarter_turns},
                {"tilt", d.recognised_page.tilt_degrees}}}};
    for (const RecognisedField &r : d.recognised)
        j["recognised"].push_back({{"field", r.field},
                                   {"confidence", r.confidence},
                                   {"box", {r.x0, r.top, r.x1, r.bottom}},
                                   {"doubtful", r.doubtful},
                                   {"check", r.check},
                                   {"from_code", r.from_code}});
    return j;
}

// A record read back; throws nlohmann's exceptions on a file of another shape.
InvoiceData from_json(const json &j) {
    InvoiceData d;
    d.seller_name = j.at("seller_name").get<std::string>();
    d.buyer_name = j.at("buyer_name").get<std::string>();
    d.invoice_number = j.at("invoice_number").get<std::string>();
    d.invoice_date = j.at("invoice_date").get<std::string>();
    d.amount = j.at("amount").get<std::string>();
    d.tax_amount = j.at("tax_amount").get<std::string>();
    d.total_amount = j.at("total_amount").get<std::string>();
    d.remark = j.at("remark").get<std::string>();
    d.issuer = j.at("issuer").get<std::string>();
    for (const json &r : j.at("recognised")) {
        RecognisedField f;
        f.field = r.at("field").get<std::string>();
        f.confidence = r.at("confidence").get<int>();
        const json &box = r.at("box");
        f.x0 = box.at(0).get<int>();
        f.top = box.at(1).get<int>();
        f.x1 = box.at(2).get<int>();
        f.bottom = box.at(3).get<int>();
        f.doubtful = r.at("doubtful").get<bool>();
        f.check = r.at("check").get<std::string>();
        f.from_code = r.at("from_code").get<bool>();
        d.recognised.push_back(std::move(f));
    }
    // A record kept before the boxes' picture was is read again.
    const json &page = j.at("page");
    d.recognised_page.width = page.at("size").at(0).get<int>();
    d.recognised_page.height = page.at("size").at(1).get<int>();
    d.recognised_page.quarter_turns = page.at("quarter_turns").get<int>();
    d.recognised_page.tilt_degrees = page.at("tilt").get<double>();
    return d;
}

// Records are the reading code's: one kept by another version of the program is read again,
// so that a better reader is not hidden behind what an older one made of the file.
// The recogniser is named too: records made by an earlier one are read again.
constexpr const char *READER = INVOICE_VERSION " " INVOICE_BUILD_DATE " PP-OCRv4";

// A record is a few hundred bytes; anything much larger in the folder is no record of ours.
constexpr std::size_t MAX_RECORD_BYTES = 1 << 20;

std::string hex(const unsigned char *bytes, std::size_t n) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(DIGITS[bytes[i] >> 4]);
        out.push_back(DIGITS[bytes[i] & 15]);
    }
    return out;
}

// Named by the whole hash: the records of older versions (named by a 64-bit one) are never
// read, and are dropped as the oldest when the folder is trimmed.
std::string record_name(const FileKey &key) {
    return "ocr-" + key.sha256 + ".json";
}

} // namespace

std::optional<FileKey> file_key(const std::string &path, std::uintmax_t max_bytes) {
    const fs::path p = to_fs_path(path);
    const auto before = size_and_time(p);
    if (!before || before->first > max_bytes)
        return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    fz_sha256 state;
    fz_sha256_init(&state);
    std::uintmax_t read = 0;
    std::vector<char> buf(1 << 16);
    while (in && read <= before->first) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        fz_sha256_update(&state, reinterpret_cast<const unsigned char *>(buf.data()), n);
        read += n;
    }
    unsigned char digest[32];
    fz_sha256_final(&state, digest);
    // A file written while it was read is not the file whose record would be kept.
    if (in.bad() || read != before->first || size_and_time(p) != before)
        return std::nullopt;
    return FileKey{before->first, before->second, hex(digest, sizeof digest)};
}

RecognitionCache &RecognitionCache::shared() {
    static RecognitionCache cache;
    return cache;
}

void RecognitionCache::set_folder(const std::string &folder, std::uintmax_t max_bytes) {
    std::lock_guard lock(mutex_);
    folder_ = folder;
    max_bytes_ = max_bytes;
    folder_refused_ = false;
}

void RecognitionCache::forget_memory() {
    std::lock_guard lock(mutex_);
    memory_.clear();
}

std::optional<InvoiceData> RecognitionCache::find(const std::string &path) {
    const auto key = file_key(path);
    if (!key)
        return std::nullopt;
    std::lock_guard lock(mutex_);
    std::optional<InvoiceData> record;
    if (auto it = memory_.find(key->sha256); it != memory_.end() && it->second.key == *key)
        record = it->second.record;
    else if ((record = find_on_disk(*key)) && memory_.size() < MAX_MEMORY_RECORDS)
        memory_[key->sha256] = {*key, *record};
    if (record)
        record->original_filename = last_component(path);
    return record;
}

void RecognitionCache::store(const std::string &path, const InvoiceData &record) {
    const auto key = file_key(path);
    if (!key)
        return;
    std::lock_guard lock(mutex_);
    if (memory_.size() >= MAX_MEMORY_RECORDS)
        memory_.clear();
    memory_[key->sha256] = {*key, record};
    store_on_disk(*key, record);
}

std::optional<PrivateFolder> RecognitionCache::open_folder(bool create) {
    if (folder_.empty() || folder_refused_)
        return std::nullopt;
    std::string why;
    auto folder = PrivateFolder::open(folder_, create, why);
    if (!folder && !why.empty()) {
        // A link could lead the records, and the modes set on them, anywhere: the program goes
        // on without them.
        folder_refused_ = true;
        diagnostic("[图像] 识别缓存文件夹不可用，不使用缓存 (" + folder_ + "): " + why);
    }
    return folder;
}

std::optional<InvoiceData> RecognitionCache::find_on_disk(const FileKey &key) {
    const auto folder = open_folder(false);
    if (!folder)
        return std::nullopt;
    const auto bytes = folder->read(record_name(key), MAX_RECORD_BYTES);
    if (!bytes)
        return std::nullopt;
    try {
        const json j = json::parse(*bytes);
        // The record says whose it is; its name alone is not trusted.
        if (j.at("sha256").get<std::string>() != key.sha256 ||
            j.at("size").get<std::uintmax_t>() != key.size ||
            j.at("mtime").get<std::int64_t>() != key.mtime ||
            j.value("reader", std::string()) != READER)
            return std::nullopt;
        return from_json(j.at("record"));
    } catch (const json::exception &) {
        return std::nullopt; // a damaged or foreign file is read again, not trusted
    }
}

void RecognitionCache::store_on_disk(const FileKey &key, const InvoiceData &record) {
    const auto folder = open_folder(true);
    if (!folder)
        return;
    const std::string text = json{
        {"sha256", key.sha256},
        {"size", key.size},
        {"mtime", key.mtime},
        {"reader", READER},
        {"record",
         to_json(record)}}.dump();
    if (folder->write(record_name(key), text))
        trim_folder(*folder);
}

void RecognitionCache::trim_folder(const PrivateFolder &folder) {
    std::vector<PrivateFolder::Entry> kept;
    std::uintmax_t total = 0;
    for (PrivateFolder::Entry &e : folder.list()) {
        const std::string &name = e.name;
        if (name.rfind("ocr-", 0) != 0 || name.size() < 5 ||
            name.compare(name.size() - 5, 5, ".json") != 0)
            continue;
        total += e.size;
        kept.push_back(std::move(e));
    }
    if (total <= max_bytes_)
        return;
    std::sort(kept.begin(), kept.end(),
              [](const PrivateFolder::Entry &a, const PrivateFolder::Entry &b) {
                  return a.modified < b.modified;
              });
    for (const PrivateFolder::Entry &k : kept) {
        if (total <= max_bytes_)
            break;
        if (folder.remove(k.name))
            total -= k.size;
    }
}

} // namespace invoice_parser::image
