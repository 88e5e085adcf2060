#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

#include <stdlib.h>

namespace test_support {

// Paths as UTF-8 text both ways: a narrow string would go through the ANSI code page on Windows.
inline std::filesystem::path utf8_path(const std::string &text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
inline std::string utf8_text(const std::filesystem::path &path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempTree {
public:
    TempTree() {
#ifdef _WIN32
        // MinGW has no mkdtemp: a random name, taken only if the folder did not exist.
        std::random_device random;
        for (int attempt = 0;; ++attempt) {
            root_ = std::filesystem::temp_directory_path() /
                    ("invoice-test-" + std::to_string(random()));
            if (std::filesystem::create_directory(root_))
                break;
            if (attempt == 100)
                throw std::runtime_error("no free temporary folder name");
        }
#else
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "invoice-test-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        root_ = tmpl;
#endif
    }
    ~TempTree() {
        std::error_code ec;
        // Locked folders left by a test must not stop the clean-up.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 root_, std::filesystem::directory_options::skip_permission_denied, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_symlink(ec) && it->is_directory(ec))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ec);
        }
        std::filesystem::remove_all(root_, ec);
    }
    TempTree(const TempTree &) = delete;
    TempTree &operator=(const TempTree &) = delete;

    const std::filesystem::path &root() const {
        return root_;
    }
    std::string path(const std::string &relative) const {
        return utf8_text(root_ / utf8_path(relative));
    }

    // Writes a file (folders made as needed) and returns its path.
    std::string write(const std::string &relative, const std::string &content) const {
        const std::filesystem::path p = root_ / utf8_path(relative);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return utf8_text(p);
    }

private:
    std::filesystem::path root_;
};

// "stem" "i" "ext", appended: GCC 12 at -O3 warns falsely (-Wrestrict) on the inlined
// "stem" + std::to_string(i) + ext, and the release build stops on it.
inline std::string numbered(const std::string &stem, int i, const std::string &ext) {
    std::string name = stem;
    name += std::to_string(i);
    name += ext;
    return name;
}

inline std::string read_file(const std::string &path) {
    std::ifstream in(utf8_path(path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace test_support
