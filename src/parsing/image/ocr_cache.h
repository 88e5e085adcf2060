#pragma once

#include "invoice_data.h"
#include "private_folder.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace invoice_parser::image {

// A file as the cache knows it: unchanged while its size, modification time and bytes are.
// The bytes by SHA-256, so that no two files that can be made are one file to the cache.
struct FileKey {
    std::uintmax_t size = 0;
    std::int64_t mtime = 0; // the file system's clock, in its own ticks
    std::string sha256;     // of the whole file, 64 lower-case hexadecimal digits
    bool operator==(const FileKey &) const = default;
};

// No larger file is ever hashed: nothing that large is read as a picture.
inline constexpr std::uintmax_t MAX_KEYED_FILE_BYTES = std::uintmax_t{64} << 20;

// The key of a file, or nullopt when it is larger than `max_bytes` (its size looked at before
// any byte is read), cannot be read whole or changed while it was read.
std::optional<FileKey> file_key(const std::string &path,
                                std::uintmax_t max_bytes = MAX_KEYED_FILE_BYTES);

// Records of pictures read by text recognition, so that each file is read once: kept in memory
// while the program runs and, where a folder is set, on disk from one start to the next, the
// oldest dropped past a size bound. Safe to use from several threads.
class RecognitionCache {
public:
    static RecognitionCache &shared();

    // The folder of records kept across starts (created when needed; "" keeps them in memory
    // only) and the most its files may take together. A folder that is a symbolic link is
    // refused with one diagnostic line: records are then kept in memory only.
    void set_folder(const std::string &folder, std::uintmax_t max_bytes = 8u << 20);

    std::optional<InvoiceData> find(const std::string &path);
    void store(const std::string &path, const InvoiceData &record);
    // Forgets what memory holds (a new start, for tests); the folder stays.
    void forget_memory();

private:
    std::optional<InvoiceData> find_on_disk(const FileKey &key);
    void store_on_disk(const FileKey &key, const InvoiceData &record);
    // The folder, opened without following a link (made when `create` is set); none when
    // there is none or it was refused.
    std::optional<PrivateFolder> open_folder(bool create);
    void trim_folder(const PrivateFolder &folder);

    std::mutex mutex_;
    std::string folder_;
    std::uintmax_t max_bytes_ = 0;
    bool folder_refused_ = false; // said once for each folder set
    struct Entry {
        FileKey key;
        InvoiceData record;
    };
    std::unordered_map<std::string, Entry> memory_; // by SHA-256
};

// Most records kept in memory: a record is a few hundred bytes.
inline constexpr std::size_t MAX_MEMORY_RECORDS = 10000;

} // namespace invoice_parser::image
