// A folder of private records used through its open handle, never through a link.
#include "private_folder.h"

#include "path_rules.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace invoice_parser {

namespace fs = std::filesystem;

namespace {

// A temporary name nobody can guess ahead of the write: a link planted there in advance would
// have to be planted at every one of 2^64 names; the exclusive create refuses it anyway.
std::string temporary_name(const std::string &name) {
    // Shared by all calls in the process, so that each gets its own count even when the clock has
    // not moved on.
    static std::atomic<std::uint64_t> counter{0};
    std::random_device device;
    // The sources are joined by XOR, so the name still varies when one of them repeats a value.
    // Multiplying by an odd constant modulo 2^64 gives different counts different products.
    const std::uint64_t bits =
        (static_cast<std::uint64_t>(device()) << 32) ^ device() ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    // Sixteen hexadecimal digits, padded with zeros, and the terminating null.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(bits));
    return name + "." + buf + ".part";
}

} // namespace

#ifdef _WIN32

struct PrivateFolder::Impl {
    fs::path path;
};

namespace {

// A symbolic link or a junction: anything the system would follow elsewhere.
bool is_reparse_point(const fs::path &p) {
    // INVALID_FILE_ATTRIBUTES has every bit set, the reparse bit too, so it is ruled out first;
    // otherwise a missing file would pass for a link.
    const DWORD attributes = GetFileAttributesW(p.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

} // namespace

std::optional<PrivateFolder> PrivateFolder::open(const std::string &path, bool create,
                                                 std::string &why) {
    why.clear();
    const fs::path p = to_fs_path(path);
    std::error_code ec;
    fs::file_status st = fs::symlink_status(p, ec);
    if (!fs::exists(st)) {
        // `why` stays empty here, which tells a folder that is merely absent from one that is
        // refused.
        if (!create)
            return std::nullopt;
        // The error is not looked at: the status taken again below shows whether a folder is
        // there, and a failure ends in the last refusal.
        fs::create_directories(p, ec);
        st = fs::symlink_status(p, ec);
    }
    // The attribute is asked as well, so that a junction is refused whether or not the library
    // reports it as a symbolic link.
    if (fs::is_symlink(st) || is_reparse_point(p)) {
        why = "是符号链接";
        return std::nullopt;
    }
    if (!fs::is_directory(st)) {
        why = fs::exists(st) ? "不是文件夹" : "无法创建";
        return std::nullopt;
    }
    return PrivateFolder(std::make_unique<Impl>(Impl{p}));
}

std::optional<std::string> PrivateFolder::read(const std::string &name,
                                               std::size_t max_bytes) const {
    const fs::path p = impl_->path / to_fs_path(name);
    if (is_reparse_point(p))
        return std::nullopt;
    // Should a link take the entry's place after the test above, the handle is the link's own and
    // not its target's. Without write sharing the open fails while another program has the file
    // open for writing.
    const HANDLE h =
        CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<std::string> bytes;
    LARGE_INTEGER size{};
    // The size is tested before the buffer is allocated; a record of exactly `max_bytes` is still
    // read.
    if (GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size) && size.QuadPart >= 0 &&
        static_cast<std::uint64_t>(size.QuadPart) <= max_bytes) {
        std::string out(static_cast<std::size_t>(size.QuadPart), '\0');
        DWORD got = 0;
        // An empty record needs no read and gives an empty string, not nullopt. A short read gives
        // nullopt, never a cut record.
        if (out.empty() ||
            (ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr) &&
             got == out.size()))
            bytes = std::move(out);
    }
    CloseHandle(h);
    return bytes;
}

bool PrivateFolder::write(const std::string &name, std::string_view bytes) const {
    const fs::path target = impl_->path / to_fs_path(name);
    // Only a temporary name already taken leads to another round; every other outcome returns at
    // once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const fs::path part = impl_->path / to_fs_path(temporary_name(name));
        const HANDLE h = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return false;
        }
        DWORD written = 0;
        const bool ok =
            WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size();
        // Closed before the move: the handle was opened without sharing, so the rename would be
        // refused while it is open.
        CloseHandle(h);
        if (ok && MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING))
            return true;
        DeleteFileW(part.c_str());
        return false;
    }
    return false;
}

bool PrivateFolder::remove(const std::string &name) const {
    return DeleteFileW((impl_->path / to_fs_path(name)).c_str()) != 0;
}

std::vector<PrivateFolder::Entry> PrivateFolder::list() const {
    std::vector<Entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(impl_->path, ec), end; !ec && it != end; it.increment(ec)) {
        // Separate codes let a failing entry be skipped alone, while `ec` belongs to the iteration
        // and ends it.
        std::error_code e1, e2, e3;
        if (!fs::is_regular_file(it->symlink_status(e1)) || is_reparse_point(it->path()))
            continue;
        const auto size = it->file_size(e2);
        const auto time = it->last_write_time(e3);
        if (e1 || e2 || e3)
            continue;
        // The time is the library clock's own tick count from its own epoch: it serves to order
        // entries, not to be read as a date.
        entries.push_back({from_fs_path(it->path().filename()), size,
                           static_cast<std::int64_t>(time.time_since_epoch().count())});
    }
    return entries;
}

#else

// Owns the folder's descriptor. It lives behind a unique_ptr, so moving a PrivateFolder passes on
// the pointer and the descriptor is closed once.
struct PrivateFolder::Impl {
    int fd = -1;
    ~Impl() {
        if (fd >= 0)
            ::close(fd);
    }
};

std::optional<PrivateFolder> PrivateFolder::open(const std::string &path, bool create,
                                                 std::string &why) {
    why.clear();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // A missing folder that is not to be created returns with `why` empty; any other failure
        // names its reason.
        if (errno != ENOENT || !create) {
            if (errno != ENOENT)
                why = std::system_category().message(errno);
            return std::nullopt;
        }
        std::error_code ec;
        fs::create_directories(to_fs_path(path).parent_path(), ec);
        // Only this last folder is made with mode 0700; its parents get the default mode. EEXIST
        // is accepted because another process may have created it meanwhile, and the open below
        // checks what is there.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
            why = std::system_category().message(errno);
            return std::nullopt;
        }
    }
    auto impl = std::make_unique<Impl>();
    // The flags refuse a link or a non-folder in the same step that opens it, leaving no gap
    // between test and use. The other methods work relative to this descriptor, even if the folder
    // is renamed later.
    impl->fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (impl->fd < 0) {
        // Saved before lstat can overwrite errno. The lstat only chooses the message, since a link
        // may be reported as ELOOP or as ENOTDIR.
        const int error = errno;
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            why = "是符号链接";
        else if (error == ENOTDIR)
            why = "不是文件夹";
        else
            why = std::system_category().message(error);
        return std::nullopt;
    }
    // The records name sellers, buyers and amounts: kept to their user, as the undo journal is.
    if (::fstat(impl->fd, &st) != 0 ||
        ((st.st_mode & 077) != 0 && ::fchmod(impl->fd, st.st_mode & 0700) != 0)) {
        // A folder of mode 0755 has 0755 & 077 = 055 open to others and is narrowed to 0700. One
        // that cannot be narrowed is not used, and `impl` closes its descriptor on return.
        why = std::system_category().message(errno);
        return std::nullopt;
    }
    return PrivateFolder(std::move(impl));
}

std::optional<std::string> PrivateFolder::read(const std::string &name,
                                               std::size_t max_bytes) const {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. The type is then tested on the descriptor, so
    // the file examined is the one read.
    const int fd = ::openat(impl_->fd, name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) <= max_bytes) {
        std::string out(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        // One call may deliver only part: 10 bytes can come as 6 and then 4. If the file has
        // shrunk since its size was taken, read returns 0, `got` stays short and the result is
        // nullopt.
        while (got < out.size()) {
            const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        if (got == out.size())
            bytes = std::move(out);
    }
    ::close(fd);
    return bytes;
}

bool PrivateFolder::write(const std::string &name, std::string_view bytes) const {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string part = temporary_name(name);
        // O_EXCL makes the create fail if anything bears the name, a link included, so the bytes
        // go only into a file made by this call.
        const int fd = ::openat(impl_->fd, part.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        // The umask may have taken bits away from the mode given at creation; this sets exactly
        // 0600.
        bool ok = ::fchmod(fd, 0600) == 0;
        for (std::size_t done = 0; ok && done < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero counts as failure too, or the loop could spin without progress. Empty `bytes`
            // skip the loop and leave an empty record.
            ok = n > 0;
            if (ok)
                done += static_cast<std::size_t>(n);
        }
        // close stands first in the expression, so that it runs even after a failed write; an
        // error reported only at closing also fails the record.
        ok = ::close(fd) == 0 && ok;
        // Written whole, then put in place: a reader never sees half a record.
        if (ok && ::renameat(impl_->fd, part.c_str(), impl_->fd, name.c_str()) == 0)
            return true;
        ::unlinkat(impl_->fd, part.c_str(), 0);
        // The temporary file is gone by now, and a record already under `name` keeps its old
        // bytes, since the rename replaces it whole or not at all.
        return false;
    }
    return false;
}

bool PrivateFolder::remove(const std::string &name) const {
    // Removes the entry itself: for a link, not what it points to. A missing entry gives false.
    return ::unlinkat(impl_->fd, name.c_str(), 0) == 0;
}

std::vector<PrivateFolder::Entry> PrivateFolder::list() const {
    std::vector<Entry> entries;
    // closedir closes the descriptor it was given, so the listing gets a duplicate and the
    // folder's own stays open for later calls.
    const int fd = ::dup(impl_->fd);
    if (fd < 0)
        return entries;
    DIR *dir = ::fdopendir(fd);
    // fdopendir takes over the descriptor only when it succeeds; on failure the duplicate must be
    // closed here.
    if (dir == nullptr) {
        ::close(fd);
        return entries;
    }
    ::rewinddir(dir); // the duplicate shares the handle's position with earlier listings
    while (const dirent *e = ::readdir(dir)) {
        struct stat st {};
        // Looked up relative to the open folder without following links, so links, subfolders, "."
        // and ".." all drop out, as does an entry deleted since it was read.
        if (::fstatat(impl_->fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
#if defined(__APPLE__)
        const struct timespec m = st.st_mtimespec;
#else
        const struct timespec m = st.st_mtim;
#endif
        // Seconds and nanoseconds become one count since 1970: 2 s and 5 ns give 2000000005.
        entries.push_back({e->d_name, static_cast<std::uint64_t>(st.st_size),
                           static_cast<std::int64_t>(m.tv_sec) * 1000000000 + m.tv_nsec});
    }
    ::closedir(dir);
    return entries;
}

#endif

// Takes over an Impl that `open` has filled after its checks, so the methods use `impl_` without
// testing it.
PrivateFolder::PrivateFolder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete Impl to
// destroy it. A moved-from object holds a null `impl_` and may only be assigned to or destroyed.
PrivateFolder::PrivateFolder(PrivateFolder &&) noexcept = default;
PrivateFolder &PrivateFolder::operator=(PrivateFolder &&) noexcept = default;
PrivateFolder::~PrivateFolder() = default;

} // namespace invoice_parser
