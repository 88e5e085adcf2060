#pragma once

#include "invoice_data.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace invoice_parser::image {

// A file as the cache knows it: unchanged while its size, modification time and bytes are.
struct FileKey {
    std::uintmax_t size = 0;
    std::int64_t mtime = 0; // the file system's clock, in its own ticks
    std::uint64_t hash = 0; // FNV-1a over the bytes
    bool operator==(const FileKey &) const = default;
};

// The key of a file, or nullopt when it cannot be read whole or changed while it was read.
std::optional<FileKey> file_key(const std::string &path);

// Records of pictures read by text recognition, so that each file is read once: kept in memory
// while the program runs and, where a folder is set, on disk from one start to the next, the
// oldest dropped past a size bound. Safe to use from several threads.
class RecognitionCache {
public:
    static RecognitionCache &shared();

    // The folder of records kept across starts (created when needed; "" keeps them in memory
    // only) and the most its files may take together.
    void set_folder(const std::string &folder, std::uintmax_t max_bytes = 8u << 20);

    std::optional<InvoiceData> find(const std::string &path);
    void store(const std::string &path, const InvoiceData &record);
    // Forgets what memory holds (a new start, for tests); the folder stays.
    void forget_memory();

private:
    std::optional<InvoiceData> find_on_disk(const FileKey &key);
    void store_on_disk(const FileKey &key, const InvoiceData &record);
    void trim_folder();

    std::mutex mutex_;
    std::string folder_;
    std::uintmax_t max_bytes_ = 0;
    struct Entry {
        FileKey key;
        InvoiceData record;
    };
    std::unordered_map<std::uint64_t, Entry> memory_; // by hash
};

// Most records kept in memory: a record is a few hundred bytes.
inline constexpr std::size_t MAX_MEMORY_RECORDS = 10000;

} // namespace invoice_parser::image
