/*
 * Recognises zip archives that hold invoice files and unpacks those files into a folder beside the
 * archive. Inspection and unpacking walk the entries the same way: entry_name gives a UTF-8 name
 * with forward slashes, and is_invoice_name decides whether the entry counts. Unpacking then
 * passes the name through safe_parts, holds the stated size against the bounds and copies the data
 * in chunks of 64 KiB into a file it has just created. An entry that fails is noted in skipped and
 * the loop goes on; an archive that does not open, has too many entries or gets no folder ends the
 * call with an exception.
 */
#include "zip_bundle.h"

#include "file_ops.h"
#include "folder_scan.h"
#include "path_rules.h"

#include <zip.h>

#include <array>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace rename_engine {

namespace {

namespace fs = std::filesystem;

// The archive, closed on every way out.
struct Archive {
    // Stays null when the path is a special file or libzip cannot open it, so callers test it
    // before use.
    zip_t *zip = nullptr;
    explicit Archive(const std::string &path) {
        int code = 0;
        if (!invoice_parser::is_special_file(path))
            zip = zip_open(path.c_str(), ZIP_RDONLY, &code);
    }
    // zip_discard closes without writing anything back, which suits an archive opened read-only.
    ~Archive() {
        if (zip)
            zip_discard(zip);
    }
    // A copy would discard the same handle a second time.
    Archive(const Archive &) = delete;
    Archive &operator=(const Archive &) = delete;
};

// Closes the entry's stream at the end of each loop pass, on continue as well, and so before the
// Archive it was opened from.
struct Entry {
    zip_file_t *file = nullptr;
    ~Entry() {
        if (file)
            zip_fclose(file);
    }
};

// Checks the length each lead byte announces and that the bytes after it have the form 10xxxxxx.
// E5 8F 91 passes as one character of three bytes; a lone B7 matches no lead form, gives n = 0 and
// fails.
bool valid_utf8(const std::string &s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80         ? 1
                              : (c >> 5) == 6  ? 2
                              : (c >> 4) == 14 ? 3
                              : (c >> 3) == 30 ? 4
                                               : 0;
        // A sequence cut off by the end of the string fails here, before the loop below could read
        // past it.
        if (n == 0 || i + n > s.size())
            return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2)
                return false;
        i += n;
    }
    return true;
}

// The entry's name as stored; a name in a legacy code page (not UTF-8) is kept only by its
// extension, under a name made of the bundle's and the entry's number.
std::string entry_name(zip_t *zip, zip_uint64_t index, const std::string &stem) {
    // The raw flag returns the stored bytes unconverted, so valid_utf8 judges what the archive
    // really holds.
    const char *raw = zip_get_name(zip, index, ZIP_FL_ENC_RAW);
    std::string name = raw ? raw : "";
    for (char &c : name)
        if (c == '\\')
            c = '/';
    if (valid_utf8(name))
        return name;
    const auto slash = name.rfind('/');
    const std::string ext =
        invoice_parser::extension_of(slash == std::string::npos ? name : name.substr(slash + 1),
                                     invoice_parser::PathStyle::Posix);
    // In a.zip, the third entry with a legacy name ending in .pdf becomes a-3.pdf; the number
    // keeps two such entries apart.
    return stem + "-" + std::to_string(index + 1) + (valid_utf8(ext) ? ext : "");
}

// Names ending in a slash are folders and hold no data of their own.
bool is_invoice_name(const std::string &entry) {
    if (entry.empty() || entry.back() == '/')
        return false;
    return invoice_parser::has_invoice_extension(entry, invoice_parser::PathStyle::Posix);
}

// The entry's folders and name, each a plain component; nullopt where the path would leave the
// bundle's folder or names nothing.
std::optional<std::vector<std::string>> safe_parts(const std::string &entry) {
    // Backslashes are slashes by now, so a path starting with either is refused here.
    if (entry.empty() || entry.front() == '/')
        return std::nullopt;
    std::vector<std::string> parts;
    std::size_t from = 0;
    // Empty and "." parts are dropped: "a//./b.pdf" gives "a" and "b.pdf". Without a further
    // slash, from is set one past the end, which stops the loop.
    while (from <= entry.size()) {
        const auto slash = entry.find('/', from);
        std::string part =
            entry.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        from = slash == std::string::npos ? entry.size() + 1 : slash + 1;
        if (part.empty() || part == ".")
            continue;
        // The colon covers drive names such as "C:" and, on Windows, alternate data streams.
        if (part == ".." || part.find(':') != std::string::npos)
            return std::nullopt;
        for (char &c : part)
            if (static_cast<unsigned char>(c) < 0x20 ||
                std::string_view("<>\"|?*").find(c) != std::string_view::npos)
                c = '_';
        // Windows drops trailing dots and spaces, which could make two names one.
        while (!part.empty() && (part.back() == '.' || part.back() == ' '))
            part.pop_back();
        // A part of nothing but dots and spaces, such as "...", is trimmed away entirely and
        // refuses the whole entry.
        if (part.empty())
            return std::nullopt;
        parts.push_back(std::move(part));
    }
    if (parts.empty())
        return std::nullopt;
    return parts;
}

// A new file, created exclusively; -1 when the name is taken or cannot be made.
int create_new(const std::string &path) {
#ifdef _WIN32
    // Binary mode keeps the Windows runtime from turning each line feed into a carriage return and
    // line feed.
    return _wopen(to_fs_path(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                  _S_IREAD | _S_IWRITE);
#else
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
#endif
}

// One call may write fewer bytes than asked, so the loop goes on from where it stopped until
// nothing is left.
bool write_all(int fd, const char *data, std::size_t size) {
    while (size > 0) {
#ifdef _WIN32
        const int n = _write(fd, data, static_cast<unsigned>(size));
#else
        const ssize_t n = ::write(fd, data, size);
#endif
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void close_fd(int fd) {
#ifdef _WIN32
    _close(fd);
#else
    ::close(fd);
#endif
}

} // namespace

std::optional<ZipBundle> inspect_zip_bundle(const std::string &path) {
    if (invoice_parser::ascii_lower(invoice_parser::extension_of(path)) != ".zip")
        return std::nullopt;
    Archive archive(path);
    if (!archive.zip)
        return std::nullopt;
    const zip_int64_t count = zip_get_num_entries(archive.zip, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > ZIP_MAX_ENTRIES)
        return std::nullopt;
    ZipBundle bundle;
    const std::string stem =
        invoice_parser::split_extension(invoice_parser::last_component(path)).stem;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const std::string name = entry_name(archive.zip, index, stem);
        if (!is_invoice_name(name))
            continue;
        zip_stat_t st;
        zip_stat_init(&st);
        // An entry without a stated size is still listed but adds nothing to the sum.
        if (zip_stat_index(archive.zip, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
            bundle.stated_bytes += st.size;
        bundle.invoice_entries.push_back(name);
    }
    if (bundle.invoice_entries.empty())
        return std::nullopt;
    return bundle;
}

std::string bundle_folder(const std::string &zip_path) {
    const std::string name = invoice_parser::last_component(zip_path);
    return join_path(folder_part(zip_path), invoice_parser::split_extension(name).stem);
}

UnzipResult unzip_bundle(const std::string &zip_path) {
    Archive archive(zip_path);
    if (!archive.zip)
        throw std::runtime_error("无法打开压缩包：" + zip_path);
    const zip_int64_t count = zip_get_num_entries(archive.zip, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > ZIP_MAX_ENTRIES)
        throw std::runtime_error("压缩包中的条目过多：" + zip_path);
    UnzipResult result;
    result.folder = bundle_folder(zip_path);
    std::error_code ec;
    fs::create_directories(to_fs_path(result.folder), ec);
    // The result of create_directories is not looked at; this test decides, so a folder that
    // exists already is fine and a plain file of that name is an error.
    if (!fs::is_directory(to_fs_path(result.folder), ec))
        throw std::runtime_error("无法创建文件夹：" + result.folder);
    const std::string stem =
        invoice_parser::split_extension(invoice_parser::last_component(zip_path)).stem;
    std::uint64_t total = 0;
    std::array<char, 64 * 1024> buffer{};
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const std::string name = entry_name(archive.zip, index, stem);
        if (!is_invoice_name(name))
            continue;
        const auto skip = [&](const std::string &why) {
            result.skipped.push_back(name + ": " + why);
        };
        const auto parts = safe_parts(name);
        if (!parts) {
            skip("路径不安全");
            continue;
        }
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive.zip, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) {
            skip("压缩包已损坏");
            continue;
        }
        // The entry bound is tested first, so total + st.size adds at most 64 MiB and cannot wrap
        // around.
        if (st.size > ZIP_MAX_ENTRY_BYTES || total + st.size > ZIP_MAX_TOTAL_BYTES) {
            skip("文件过大");
            continue;
        }
        // The division drops the remainder: 50 MiB stored in 500 KiB gives 102 and is skipped,
        // while 100.9 counts as 100 and passes. The max avoids dividing by a stored size of zero.
        if ((st.valid & ZIP_STAT_COMP_SIZE) && st.size > (1u << 20) &&
            st.size / std::max<zip_uint64_t>(st.comp_size, 1) > ZIP_MAX_RATIO) {
            skip("压缩比异常");
            continue;
        }
        Entry entry{zip_fopen_index(archive.zip, index, 0)};
        if (!entry.file) {
            skip("无法读取（可能已加密）");
            continue;
        }
        std::string folder = result.folder;
        for (std::size_t k = 0; k + 1 < parts->size(); ++k)
            folder = join_path(folder, (*parts)[k]);
        // A failure here shows up below, when no file can be created in the folder.
        fs::create_directories(to_fs_path(folder), ec);
        // The first free name, taken exclusively: a file appearing meanwhile is never replaced.
        std::string target;
        int fd = -1;
        // Another program may take the name between unique_path and create_new; the exclusive
        // create then fails and the next attempt asks for a new name.
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            target = unique_path(join_path(folder, parts->back()));
            fd = create_new(target);
        }
        if (fd < 0) {
            skip("无法创建文件");
            continue;
        }
        // Read no further than the size the archive states: a lying header stops there.
        std::uint64_t written = 0;
        bool ok = true;
        std::string why;
        for (;;) {
            const zip_int64_t n = zip_fread(entry.file, buffer.data(), buffer.size());
            if (n < 0) {
                ok = false;
                why = "压缩包已损坏";
                break;
            }
            if (n == 0)
                break;
            written += static_cast<std::uint64_t>(n);
            // Tested before the chunk is written, so the file on disk never grows beyond the
            // stated size.
            if (written > st.size || written > ZIP_MAX_ENTRY_BYTES) {
                ok = false;
                why = "文件过大";
                break;
            }
            if (!write_all(fd, buffer.data(), static_cast<std::size_t>(n))) {
                ok = false;
                why = "写入失败";
                break;
            }
        }
        // Closed before the removal below, since Windows does not delete a file that is open this
        // way.
        close_fd(fd);
        // Data that ends early leaves ok true but written short of the stated size; that counts as
        // damage too.
        if (!ok || written != st.size) {
            fs::remove(to_fs_path(target), ec);
            skip(ok ? std::string("压缩包已损坏") : why);
            continue;
        }
        // Only files that are kept use up the total bound.
        total += written;
        result.files.push_back(target);
    }
    return result;
}

} // namespace rename_engine
