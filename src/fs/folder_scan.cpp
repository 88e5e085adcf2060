// The free target path and the folder scan, with the file-system calls they need.
#include "folder_scan.h"

#include "file_ops.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace rename_engine {

namespace fs = std::filesystem;
using invoice_parser::last_component;

namespace {

constexpr int MAX_COUNTER = 1000;

// A folder's identity (device and inode, or volume and file index) to recognise it again
// when a link leads back into it.
struct FolderId {
    std::uint64_t device = 0;
    std::uint64_t index = 0;
    bool operator==(const FolderId &) const = default;
};

enum class Kind { File, Folder, Other };

struct EntryInfo {
    Kind kind = Kind::Other;
    std::optional<FolderId> id;
    // The entry itself is a link (on Windows also a junction).
    bool link = false;
};

// What `path` is, links followed, and whether it is a link itself; an entry that cannot be
// examined counts as neither file nor folder.
EntryInfo inspect(const std::string &path) {
#ifdef _WIN32
    const fs::path native = to_fs_path(path);
    // Symbolic links and junctions only: cloud-storage placeholders are reparse points too,
    // and are real folders to enter.
    bool link = false;
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW(native.c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
               (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
        FindClose(find);
    }
    // Opened with the system's own calls, links followed: the C runtime's stat behind
    // std::filesystem does not take paths longer than MAX_PATH.
    const HANDLE h =
        CreateFileW(native.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return {Kind::Other, std::nullopt, link};
    BY_HANDLE_FILE_INFORMATION bhfi;
    const bool known = GetFileInformationByHandle(h, &bhfi);
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    if (!known)
        return {Kind::Other, std::nullopt, link};
    if (bhfi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return {Kind::Folder,
                FolderId{bhfi.dwVolumeSerialNumber,
                         (std::uint64_t{bhfi.nFileIndexHigh} << 32) | bhfi.nFileIndexLow},
                link};
    if (type == FILE_TYPE_DISK)
        return {Kind::File, std::nullopt, link};
    return {Kind::Other, std::nullopt, link};
#else
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return {};
    const bool link = S_ISLNK(st.st_mode);
    if (link && ::stat(path.c_str(), &st) != 0)
        return {Kind::Other, std::nullopt, true};
    if (S_ISREG(st.st_mode))
        return {Kind::File, std::nullopt, link};
    if (S_ISDIR(st.st_mode))
        return {
            Kind::Folder,
            FolderId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
            link};
    return {Kind::Other, std::nullopt, link};
#endif
}

#ifndef _WIN32
bool is_permission_refusal(const std::error_code &ec) {
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}
#endif

} // namespace

std::optional<std::vector<std::string>> list_folder(const std::string &directory) {
#ifdef _WIN32
    // The system's own listing: std::filesystem's directory iterator on MinGW lists the
    // current folder instead of one whose path is longer than MAX_PATH.
    std::wstring pattern = to_fs_path(directory).wstring();
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/')
        pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
    std::vector<std::string> names;
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) // a drive's empty root has not even "."
            return names;
        if (error == ERROR_ACCESS_DENIED)
            return std::nullopt;
        throw fs::filesystem_error(
            "scan", to_fs_path(directory),
            std::error_code(static_cast<int>(error), std::system_category()));
    }
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(from_fs_path(fs::path(name)));
    } while (FindNextFileW(find, &found));
    const DWORD error = GetLastError();
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES)
        throw fs::filesystem_error(
            "scan", to_fs_path(directory),
            std::error_code(static_cast<int>(error), std::system_category()));
    return names;
#else
    std::error_code ec;
    fs::directory_iterator it(to_fs_path(directory), ec);
    std::vector<std::string> names;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
        names.push_back(from_fs_path(it->path().filename()));
    if (ec) {
        if (is_permission_refusal(ec))
            return std::nullopt;
        throw fs::filesystem_error("scan", to_fs_path(directory), ec);
    }
    return names;
#endif
}

namespace {

// Depth-first; `descent` holds the folders being scanned, outermost first. Links to folders
// are not entered, as find and file managers do: a link inside the chosen folder would lead
// the rename out of it. A folder already on the descent (reached again through a bind mount)
// is not entered again either.
void scan_into(const std::string &directory, bool recursive, std::vector<FolderId> &descent,
               std::vector<std::string> &out, std::vector<std::string> &unlistable,
               std::vector<std::string> *zips, std::vector<std::string> *skipped) {
    auto names = list_folder(directory);
    if (!names) {
        unlistable.push_back(directory);
        return;
    }
    std::sort(names->begin(), names->end(), natural_less);
    for (const std::string &name : *names) {
        const std::string path = join_path(directory, name);
        const bool supported = invoice_parser::is_supported_format(path);
        const bool zip = zips != nullptr && !supported &&
                         invoice_parser::ascii_lower(invoice_parser::extension_of(path)) == ".zip";
        if (!supported && !zip && !recursive && !skipped)
            continue;
        const EntryInfo info = inspect(path);
        if (info.kind == Kind::File) {
            if (supported)
                out.push_back(path);
            else if (zip && !info.link)
                zips->push_back(path);
            else if (skipped)
                skipped->push_back(path);
        } else if (info.kind == Kind::Folder && recursive && !info.link) {
            if (info.id && std::find(descent.begin(), descent.end(), *info.id) != descent.end())
                continue;
            if (info.id)
                descent.push_back(*info.id);
            scan_into(path, recursive, descent, out, unlistable, zips, skipped);
            if (info.id)
                descent.pop_back();
        }
    }
}

} // namespace

std::string unique_path(const std::string &target_path) {
    if (!path_exists(target_path))
        return target_path;
    const std::string folder = folder_part(target_path);
    const auto [stem, ext] = invoice_parser::split_extension(last_component(target_path));
    for (int counter = 1; counter <= MAX_COUNTER; ++counter) {
        std::string candidate = join_path(folder, stem + "(" + std::to_string(counter) + ")" + ext);
        if (!path_exists(candidate))
            return candidate;
    }
    // Untested on purpose: the no-replace copy or rename refuses it if it is taken.
    return join_path(folder, stem + "_" + std::to_string(MAX_COUNTER + 1) + ext);
}

std::string EntryKeys::key(const std::string &path) {
    // Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal + string.
    std::string own = "path:";
    own += path;
    std::string name = last_component(path);
    if (name.empty() || name == "." || name == "..")
        return own;
    static const std::string here(".");
    const std::string part = folder_part(path);
    const std::string &folder = part.empty() ? here : part;
    auto found = folders_.find(folder);
    if (found == folders_.end()) {
        const EntryInfo info = inspect(folder);
        std::optional<std::pair<std::uint64_t, std::uint64_t>> id;
        if (info.kind == Kind::Folder && info.id)
            id = std::pair{info.id->device, info.id->index};
        found = folders_.emplace(folder, id).first;
    }
    if (!found->second)
        return own;
#ifdef _WIN32
    name = invoice_parser::ascii_lower(name);
#endif
    std::string key = std::to_string(found->second->first);
    key += ':';
    key += std::to_string(found->second->second);
    key += '/';
    key += name;
    return key;
}

bool natural_less(std::string_view a, std::string_view b) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && digit(a[ie]))
                ++ie;
            while (je < b.size() && digit(b[je]))
                ++je;
            std::size_t iz = i, jz = j; // past the leading zeros
            while (iz + 1 < ie && a[iz] == '0')
                ++iz;
            while (jz + 1 < je && b[jz] == '0')
                ++jz;
            const std::string_view x = a.substr(iz, ie - iz), y = b.substr(jz, je - jz);
            if (x.size() != y.size())
                return x.size() < y.size();
            if (x != y)
                return x < y;
            if (ie - i != je - j)
                return ie - i < je - j;
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

std::vector<std::string> scan_folder(const std::string &directory, bool recursive,
                                     std::vector<std::string> &unlistable,
                                     std::vector<std::string> *zips,
                                     std::vector<std::string> *skipped) {
    std::vector<std::string> out;
    // The chosen folder itself may be a link: the user picked it.
    const EntryInfo top = inspect(directory);
    if (top.kind != Kind::Folder)
        return out;
    std::vector<FolderId> descent;
    if (top.id)
        descent.push_back(*top.id);
    scan_into(directory, recursive, descent, out, unlistable, zips, skipped);
    return out;
}

} // namespace rename_engine
