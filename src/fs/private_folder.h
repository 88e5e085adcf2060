#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace invoice_parser {

// A folder of the user's own records (the recognition cache), used without ever following a
// symbolic link: the folder itself must not be one, and every file in it is created, opened,
// replaced and removed through the open folder, never through a link planted at its name. On
// POSIX systems the folder and its files are kept to their user (0700, 0600), set through the
// open handles.
class PrivateFolder {
public:
    // The folder at `path`, made (mode 0700, its parents as usual) when missing and `create` is
    // set. nullopt, with the reason in `why` (empty when it is merely missing), when it is a
    // symbolic link, no folder, or cannot be opened or made.
    static std::optional<PrivateFolder> open(const std::string &path, bool create,
                                             std::string &why);

    PrivateFolder(PrivateFolder &&) noexcept;
    PrivateFolder &operator=(PrivateFolder &&) noexcept;
    ~PrivateFolder();

    // The bytes of the regular file `name` (a link, FIFO or device there is none), at most
    // `max_bytes` of them; nullopt when there is none or it is larger.
    std::optional<std::string> read(const std::string &name, std::size_t max_bytes) const;
    // Writes `bytes` as `name`: into a new file of an unpredictable name, created exclusively,
    // then renamed over `name` (a link there is replaced, its target untouched). False when any
    // step fails; the temporary file is then removed.
    bool write(const std::string &name, std::string_view bytes) const;
    bool remove(const std::string &name) const;

    struct Entry {
        std::string name;
        std::uint64_t size = 0;
        std::int64_t modified = 0; // the file system's clock: ordered as the files were written
    };
    // The regular files in the folder (links and everything else left out).
    std::vector<Entry> list() const;

private:
    struct Impl;
    explicit PrivateFolder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace invoice_parser
