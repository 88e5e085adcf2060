/*
 * Finds the folder of the running program and, if the marker file is there, derives the data
 * folder and the settings path from it. An empty string carries "unknown" or "not portable" from
 * one step to the next.
 */
#include "data_folder.h"

#include "path_rules.h"

#include <filesystem>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace rename_engine {

namespace fs = std::filesystem;

std::string program_directory() {
    std::error_code ec;
#ifdef _WIN32
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        // A path that does not fit is cut and fills the buffer, so only a smaller n means a whole
        // path. Otherwise the buffer doubles from 260 until it has reached 32768.
        if (n < buffer.size())
            return invoice_parser::from_fs_path(
                fs::path(std::wstring(buffer.data(), n)).parent_path());
        if (buffer.size() >= 32768)
            return {};
        buffer.resize(buffer.size() * 2);
    }
#elif defined(__linux__)
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : invoice_parser::from_fs_path(self.parent_path());
#else
    return {};
#endif
}

std::string portable_data_directory(const std::string &program_dir) {
    if (program_dir.empty())
        return {};
    const fs::path dir = invoice_parser::to_fs_path(program_dir);
    std::error_code ec;
    // A folder of that name or a failed lookup counts as no marker. The data folder itself is
    // neither checked nor created here.
    if (!fs::is_regular_file(dir / fs::path(std::string(PORTABLE_MARKER)), ec))
        return {};
    return invoice_parser::from_fs_path(dir / fs::path(std::string(PORTABLE_DATA_FOLDER)));
}

std::string portable_data_directory() {
    // Kept until the process ends, so a marker added or removed meanwhile takes effect at the next
    // start.
    static const std::string folder = portable_data_directory(program_directory());
    return folder;
}

std::string portable_settings_file() {
    const std::string folder = portable_data_directory();
    if (folder.empty())
        return {};
    return invoice_parser::from_fs_path(invoice_parser::to_fs_path(folder) /
                                        fs::path(std::string(PORTABLE_SETTINGS_FILE)));
}

} // namespace rename_engine
