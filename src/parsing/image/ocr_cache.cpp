#include "image/ocr_cache.h"

#include "invoice_version.h"
#include "path_rules.h"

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

std::string hex(std::uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

} // namespace

std::optional<FileKey> file_key(const std::string &path) {
    const fs::path p = to_fs_path(path);
    const auto before = size_and_time(p);
    if (!before)
        return std::nullopt;
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::uint64_t hash = 0xcbf29ce484222325ull;
    std::uintmax_t read = 0;
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < n; ++i) {
            hash ^= static_cast<unsigned char>(buf[i]);
            hash *= 0x100000001b3ull;
        }
        read += n;
    }
    // A file written while it was read is not the file whose record would be kept.
    if (in.bad() || read != before->first || size_and_time(p) != before)
        return std::nullopt;
    return FileKey{before->first, before->second, hash};
}

RecognitionCache &RecognitionCache::shared() {
    static RecognitionCache cache;
    return cache;
}

void RecognitionCache::set_folder(const std::string &folder, std::uintmax_t max_bytes) {
    std::lock_guard lock(mutex_);
    folder_ = folder;
    max_bytes_ = max_bytes;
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
    if (auto it = memory_.find(key->hash); it != memory_.end() && it->second.key == *key)
        record = it->second.record;
    else if ((record = find_on_disk(*key)) && memory_.size() < MAX_MEMORY_RECORDS)
        memory_[key->hash] = {*key, *record};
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
    memory_[key->hash] = {*key, record};
    store_on_disk(*key, record);
}

std::optional<InvoiceData> RecognitionCache::find_on_disk(const FileKey &key) {
    if (folder_.empty())
        return std::nullopt;
    const fs::path file = to_fs_path(folder_) / ("ocr-" + hex(key.hash) + ".json");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    try {
        const json j = json::parse(in);
        if (j.at("size").get<std::uintmax_t>() != key.size ||
            j.at("mtime").get<std::int64_t>() != key.mtime ||
            j.value("reader", std::string()) != READER)
            return std::nullopt;
        return from_json(j.at("record"));
    } catch (const json::exception &) {
        return std::nullopt; // a damaged or foreign file is read again, not trusted
    }
}

void RecognitionCache::store_on_disk(const FileKey &key, const InvoiceData &record) {
    if (folder_.empty())
        return;
    std::error_code ec;
    const fs::path dir = to_fs_path(folder_);
    fs::create_directories(dir, ec);
    const fs::path file = dir / ("ocr-" + hex(key.hash) + ".json");
    const fs::path part = dir / ("ocr-" + hex(key.hash) + ".part");
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        if (!out)
            return;
#ifndef _WIN32
        // The records name sellers, buyers and amounts: kept to their user, as the undo journal
        // is, before anything is written into them.
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::permissions(part, fs::perms::owner_read | fs::perms::owner_write, ec);
        if (ec) {
            out.close();
            fs::remove(part, ec);
            return;
        }
#endif
        out << json{{"size", key.size},
                    {"mtime", key.mtime},
                    {"reader", READER},
                    {"record", to_json(record)}}
                   .dump();
        if (!out.flush()) {
            out.close();
            fs::remove(part, ec);
            return;
        }
    }
    // Written whole, then put in place: a reader never sees half a record.
    fs::rename(part, file, ec);
    if (ec)
        fs::remove(part, ec);
    trim_folder();
}

void RecognitionCache::trim_folder() {
    std::error_code ec;
    struct Kept {
        fs::path path;
        fs::file_time_type time;
        std::uintmax_t size;
    };
    std::vector<Kept> kept;
    std::uintmax_t total = 0;
    for (fs::directory_iterator it(to_fs_path(folder_), ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::path &p = it->path();
        const std::string name = p.filename().string();
        if (name.rfind("ocr-", 0) != 0 || p.extension() != ".json")
            continue;
        std::error_code e1, e2;
        const auto size = it->file_size(e1);
        const auto time = it->last_write_time(e2);
        if (e1 || e2)
            continue;
        kept.push_back({p, time, size});
        total += size;
    }
    if (total <= max_bytes_)
        return;
    std::sort(kept.begin(), kept.end(),
              [](const Kept &a, const Kept &b) { return a.time < b.time; });
    for (const Kept &k : kept) {
        if (total <= max_bytes_)
            break;
        if (fs::remove(k.path, ec))
            total -= k.size;
    }
}

} // namespace invoice_parser::image
