// Rename and copy that never replace an existing file, and the path text helpers.
#include "file_ops.h"

#include "path_rules.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif
#endif

namespace rename_engine {

namespace fs = std::filesystem;

namespace {

bool is_separator(char c) {
    return c == '/' ||
           (invoice_parser::HOST_PATH_STYLE == invoice_parser::PathStyle::Windows && c == '\\');
}

constexpr char PREFERRED_SEPARATOR =
    invoice_parser::HOST_PATH_STYLE == invoice_parser::PathStyle::Windows ? '\\' : '/';

} // namespace

std::string folder_part(std::string_view path) {
    const std::string name = invoice_parser::last_component(path);
    return std::string(path.substr(0, path.size() - name.size()));
}

std::string join_path(std::string_view folder, std::string_view name) {
    std::string out(folder);
    if (!out.empty() && !is_separator(out.back()))
        out += PREFERRED_SEPARATOR;
    out += name;
    return out;
}

bool path_exists(const std::string &path) {
#ifdef _WIN32
    // Opened rather than stat'ed: the C runtime's stat does not take paths beyond MAX_PATH.
    const HANDLE h = CreateFileW(to_fs_path(path).c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return true;
    }
    // Whatever cannot be opened for another reason (in use, no access) is there all the same.
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
           error != ERROR_INVALID_NAME;
#else
    std::error_code ec;
    return fs::exists(to_fs_path(path), ec);
#endif
}

std::error_code read_refusal(const std::string &path) {
#ifdef _WIN32
    const HANDLE h = CreateFileW(to_fs_path(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {static_cast<int>(GetLastError()), std::system_category()};
    CloseHandle(h);
    return {};
#else
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return {errno, std::generic_category()};
    ::close(fd);
    return {};
#endif
}

std::optional<FileIdentity> identity_of(const std::string &path) {
#ifdef _WIN32
    const HANDLE h = CreateFileW(
        to_fs_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    if (!ok)
        return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                            info.nFileIndexLow};
#else
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
#endif
}

#ifdef _WIN32

namespace {

[[noreturn]] void throw_last_error(const char *what, const fs::path &from, const fs::path &to) {
    const std::error_code ec(static_cast<int>(GetLastError()), std::system_category());
    throw fs::filesystem_error(what, from, to, ec);
}

struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

} // namespace

void rename_no_replace(const fs::path &from, const fs::path &to) {
    // A folder put where a planned file was is not given the file's name.
    const DWORD attributes = GetFileAttributesW(from.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
        throw fs::filesystem_error("rename: not a regular file", from, to,
                                   std::make_error_code((attributes & FILE_ATTRIBUTE_DIRECTORY)
                                                            ? std::errc::is_a_directory
                                                            : std::errc::invalid_argument));
    // Without MOVEFILE_REPLACE_EXISTING the move fails when anything exists at `to`.
    if (!MoveFileExW(from.c_str(), to.c_str(), 0))
        throw_last_error("rename", from, to);
}

void copy_no_replace(const fs::path &from, const fs::path &to,
                     const std::function<void(const FileIdentity &)> &created) {
    // By hand rather than CopyFileW, so that the new file's identity is known (and recorded)
    // before its first byte, as on POSIX: a copy stopped half-way is then known to be ours.
    Handle src, dst;
    src.h = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (src.h == INVALID_HANDLE_VALUE)
        throw_last_error("copy", from, to);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(src.h, &info))
        throw_last_error("copy", from, to);
    if (GetFileType(src.h) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
        throw fs::filesystem_error("copy: not a regular file", from, to,
                                   std::make_error_code(std::errc::invalid_argument));
    // CREATE_NEW fails when anything is at `to`; DELETE lets a failed copy remove exactly the
    // file it made, through its handle, whatever has been put at the name since.
    dst.h = CreateFileW(to.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (dst.h == INVALID_HANDLE_VALUE)
        throw_last_error("copy", from, to);
    const auto remove_made = [&] {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        SetFileInformationByHandle(dst.h, FileDispositionInfo, &disposition, sizeof disposition);
    };
    const auto fail = [&]() {
        const DWORD error = GetLastError();
        remove_made();
        SetLastError(error);
        throw_last_error("copy", from, to);
    };
    if (created) {
        try {
            BY_HANDLE_FILE_INFORMATION made{};
            if (!GetFileInformationByHandle(dst.h, &made))
                fail();
            created(FileIdentity{made.dwVolumeSerialNumber,
                                 (static_cast<std::uint64_t>(made.nFileIndexHigh) << 32) |
                                     made.nFileIndexLow});
        } catch (...) {
            remove_made();
            throw;
        }
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(src.h, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
            fail();
        if (got == 0)
            break;
        for (DWORD at = 0; at < got;) {
            DWORD put = 0;
            if (!WriteFile(dst.h, buffer.data() + at, got - at, &put, nullptr))
                fail();
            at += put;
        }
    }
    // The source's times and the attributes CopyFileW would carry (read-only included), set
    // last: a read-only file could no longer be removed through its handle.
    FILE_BASIC_INFO basic{};
    basic.LastAccessTime.LowPart = info.ftLastAccessTime.dwLowDateTime;
    basic.LastAccessTime.HighPart = static_cast<LONG>(info.ftLastAccessTime.dwHighDateTime);
    basic.LastWriteTime.LowPart = info.ftLastWriteTime.dwLowDateTime;
    basic.LastWriteTime.HighPart = static_cast<LONG>(info.ftLastWriteTime.dwHighDateTime);
    basic.FileAttributes = info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY |
                                                    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
    if (basic.FileAttributes == 0)
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (!SetFileInformationByHandle(dst.h, FileBasicInfo, &basic, sizeof basic))
        fail();
}

namespace {

// A FILETIME (100 ns since 1601) in nanoseconds since 1970.
std::int64_t since_1970(std::int64_t filetime) {
    constexpr std::int64_t FROM_1601_TO_1970 = 116444736000000000;
    return (filetime - FROM_1601_TO_1970) * 100;
}

// A regular file open for reading. A link at the name is refused unless followed; anything
// but a file on disk (a folder, a device, a pipe) is refused once opened, before a byte is read.
class RegularReader {
public:
    RegularReader(const std::string &path, bool follow_links) {
        const DWORD flags =
            FILE_FLAG_SEQUENTIAL_SCAN | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
        h_.h = CreateFileW(to_fs_path(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, flags, nullptr);
        if (h_.h == INVALID_HANDLE_VALUE)
            return;
        BY_HANDLE_FILE_INFORMATION info{};
        constexpr DWORD NOT_A_FILE =
            FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;
        if (GetFileType(h_.h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h_.h, &info) ||
            (info.dwFileAttributes & NOT_A_FILE) != 0)
            return;
        FileVersion v;
        v.identity = {info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
        v.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        v.modified = since_1970(static_cast<std::int64_t>(
            (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
            info.ftLastWriteTime.dwLowDateTime));
        FILE_BASIC_INFO basic{};
        if (GetFileInformationByHandleEx(h_.h, FileBasicInfo, &basic, sizeof basic) &&
            basic.ChangeTime.QuadPart != 0)
            v.changed = since_1970(basic.ChangeTime.QuadPart);
        version_ = v;
    }
    const std::optional<FileVersion> &version() const { return version_; }
    // Fills `buffer` but at the end of the file; -1 on an error.
    std::int64_t read(char *buffer, std::size_t size) {
        std::size_t got = 0;
        while (got < size) {
            DWORD n = 0;
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - got, 1 << 30));
            if (!ReadFile(h_.h, buffer + got, want, &n, nullptr))
                return -1;
            if (n == 0)
                break;
            got += n;
        }
        return static_cast<std::int64_t>(got);
    }

private:
    Handle h_;
    std::optional<FileVersion> version_;
};

} // namespace

std::optional<FileVersion> regular_file_version(const std::string &path, bool follow_links) {
    return RegularReader(path, follow_links).version();
}

#else // POSIX

namespace {

[[noreturn]] void throw_errno(const char *what, const fs::path &from, const fs::path &to,
                              int error) {
    throw fs::filesystem_error(what, from, to, std::error_code(error, std::generic_category()));
}

[[noreturn]] void throw_not_regular(const fs::path &from, const fs::path &to,
                                    const struct stat &st) {
    if (S_ISDIR(st.st_mode))
        throw_errno("copy", from, to, EISDIR);
    throw_errno("copy: not a regular file", from, to, EINVAL);
}

// Closes on scope exit; `release` hands the descriptor back for a checked close.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

// Link, then drop the old name: link fails with EEXIST rather than replace anything.
void link_then_unlink(const fs::path &from, const fs::path &to) {
    if (::link(from.c_str(), to.c_str()) != 0)
        throw_errno("rename", from, to, errno);
    if (::unlink(from.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str()); // the second name is ours: undo it rather than leave two
        throw_errno("rename", from, to, error);
    }
}

bool write_all(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Content, then permission bits and times; returns 0 or the errno of the first failure.
int copy_into(int in, int out, const struct stat &st) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        if (!write_all(out, buffer, static_cast<std::size_t>(n)))
            return errno;
    }
    // Permission bits only: set-user-ID and set-group-ID bits are not carried over, so a
    // copy made by a privileged user never becomes a privileged program.
    if (::fchmod(out, st.st_mode & 0777) != 0)
        return errno;
#if defined(__APPLE__)
    const struct timespec times[2] = {st.st_atimespec, st.st_mtimespec};
#else
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
#endif
    if (::futimens(out, times) != 0)
        return errno;
    return 0;
}

} // namespace

void rename_no_replace(const fs::path &from, const fs::path &to) {
    // Only a regular file, or a link to one (renamed as the link), is given a new name: a
    // folder or FIFO put where a planned file was must not take the invoice's name.
    struct stat st {};
    if (::stat(from.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw_errno("rename: not a regular file", from, to, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
#if defined(__linux__) && defined(SYS_renameat2)
    constexpr unsigned RENAME_NOREPLACE_FLAG = 1; // RENAME_NOREPLACE in <linux/fs.h>
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                  RENAME_NOREPLACE_FLAG) == 0)
        return;
    const int error = errno;
    // Old kernels and some file systems (network shares, FUSE) do not know the flag.
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
        throw_errno("rename", from, to, error);
#endif
    link_then_unlink(from, to);
}

void copy_no_replace(const fs::path &from, const fs::path &to,
                     const std::function<void(const FileIdentity &)> &created) {
    // Only a regular file is copied. Opening a FIFO waits for a writer for ever and opening a
    // device may act on it, so the kind is checked first; the open cannot block either, in
    // case something else was put at the path in between, and the open file is checked again.
    struct stat st {};
    if (::stat(from.c_str(), &st) != 0)
        throw_errno("copy", from, to, errno);
    if (!S_ISREG(st.st_mode))
        throw_not_regular(from, to, st);
    Fd in;
    in.fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (in.fd < 0)
        throw_errno("copy", from, to, errno);
    if (::fstat(in.fd, &st) != 0)
        throw_errno("copy", from, to, errno);
    if (!S_ISREG(st.st_mode))
        throw_not_regular(from, to, st);

    // Owner-only until the copy is complete; the source's bits are applied at the end.
    Fd out;
    out.fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out.fd < 0)
        throw_errno("copy", from, to, errno);

    struct stat made {};
    const bool have_made = ::fstat(out.fd, &made) == 0;
    // Remove the partial file, but only while the name still leads to the file this call
    // created: something put there since is not ours to delete.
    const auto remove_made = [&] {
        struct stat now {};
        if (have_made && ::lstat(to.c_str(), &now) == 0 && now.st_dev == made.st_dev &&
            now.st_ino == made.st_ino)
            ::unlink(to.c_str());
    };
    if (created) {
        try {
            if (!have_made)
                throw_errno("copy", from, to, errno);
            created(FileIdentity{static_cast<std::uint64_t>(made.st_dev),
                                 static_cast<std::uint64_t>(made.st_ino)});
        } catch (...) {
            ::close(out.release());
            remove_made();
            throw;
        }
    }
    int error = copy_into(in.fd, out.fd, st);
    if (::close(out.release()) != 0 && error == 0)
        error = errno;
    if (error == 0)
        return;
    remove_made();
    throw_errno("copy", from, to, error);
}

namespace {

FileVersion version_from(const struct stat &st) {
    FileVersion v;
    v.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    v.size = static_cast<std::uint64_t>(st.st_size);
#if defined(__APPLE__)
    const struct timespec modified = st.st_mtimespec, changed = st.st_ctimespec;
#else
    const struct timespec modified = st.st_mtim, changed = st.st_ctim;
#endif
    v.modified = static_cast<std::int64_t>(modified.tv_sec) * 1000000000 + modified.tv_nsec;
    v.changed = static_cast<std::int64_t>(changed.tv_sec) * 1000000000 + changed.tv_nsec;
    return v;
}

// A regular file open for reading. Its kind is checked before opening, since opening a FIFO or
// a device may wait or act on it, and the open (which cannot block) is checked to have found
// the same file. A link at the name is refused unless followed.
class RegularReader {
public:
    RegularReader(const std::string &path, bool follow_links) {
        struct stat before {};
        if ((follow_links ? ::stat(path.c_str(), &before) : ::lstat(path.c_str(), &before)) != 0 ||
            !S_ISREG(before.st_mode))
            return;
        fd_.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY |
                                          (follow_links ? 0 : O_NOFOLLOW));
        struct stat st {};
        if (fd_.fd < 0 || ::fstat(fd_.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_dev != before.st_dev || st.st_ino != before.st_ino)
            return;
        version_ = version_from(st);
    }
    const std::optional<FileVersion> &version() const { return version_; }
    // Fills `buffer` but at the end of the file; -1 on an error.
    std::int64_t read(char *buffer, std::size_t size) {
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::read(fd_.fd, buffer + got, size - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        return static_cast<std::int64_t>(got);
    }

private:
    Fd fd_;
    std::optional<FileVersion> version_;
};

} // namespace

std::optional<FileVersion> regular_file_version(const std::string &path, bool follow_links) {
    // A stat, never an open: a FIFO or device is only looked at.
    struct stat st {};
    if ((follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0 ||
        !S_ISREG(st.st_mode))
        return std::nullopt;
    return version_from(st);
}

#endif

bool same_bytes(const std::string &source, const std::string &target) {
    RegularReader a(target, false);
    if (!a.version())
        return false;
    RegularReader b(source, true);
    if (!b.version() || a.version()->size != b.version()->size)
        return false;
    if (a.version()->identity == b.version()->identity)
        return true; // one file under two names
    constexpr std::size_t CHUNK = 1 << 16;
    std::vector<char> x(CHUNK), y(CHUNK);
    for (;;) {
        const std::int64_t n = a.read(x.data(), CHUNK);
        if (n < 0 || b.read(y.data(), CHUNK) != n ||
            !std::equal(x.begin(), x.begin() + n, y.begin()))
            return false;
        if (n < static_cast<std::int64_t>(CHUNK))
            return true;
    }
}

} // namespace rename_engine
