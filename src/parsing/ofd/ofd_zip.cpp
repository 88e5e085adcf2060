#include "ofd/ofd_zip.h"

#include "invoice_data.h"
#include "text_util.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

namespace invoice_parser {
namespace {

std::string zip_code_message(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return message;
}

std::string quoted(const std::string &text) {
    return "\"" + text + "\"";
}

OfdReadError budget_spent(const std::string &name) {
    return OfdReadError("entry " + quoted(name) +
                        ": the entries read so far and this one inflate to more than the " +
                        std::to_string(OFD_MAX_PACKAGE_READ_BYTES) + " bytes a package may give");
}

// Closes an entry on every path out of a read.
struct EntryFile {
    zip_file_t *file;
    ~EntryFile() {
        if (file)
            zip_fclose(file);
    }
};

} // namespace

OfdPackage::OfdPackage(const std::string &path) {
    // Only plain files are packages. A file that vanishes in between is refused by the open.
    if (is_special_file(path))
        throw OfdReadError("cannot open " + quoted(path) + ": not a regular file");
    if (is_larger_than(path, OFD_MAX_PACKAGE_FILE_BYTES))
        throw OfdReadError("cannot open " + quoted(path) + ": larger than " +
                           std::to_string(OFD_MAX_PACKAGE_FILE_BYTES >> 20) + " MB");

    int code = 0;
    {
        // Opening converts the entries' DOS times with mktime, whose time-zone state glibc
        // guards with a lock of its own that thread checkers cannot see; one open at a time
        // (well under a millisecond each) keeps parses on several threads visibly apart.
        static std::mutex open_mutex;
        const std::lock_guard lock(open_mutex);
        archive_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    }
    if (!archive_)
        throw OfdReadError("cannot open " + quoted(path) +
                           " as a ZIP package: " + zip_code_message(code));

    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > OFD_MAX_ENTRIES) {
        zip_discard(archive_);
        archive_ = nullptr;
        throw OfdReadError(quoted(path) + " holds " + std::to_string(count) +
                           " entries, more than the " + std::to_string(OFD_MAX_ENTRIES) +
                           " a package may have");
    }
    names_.reserve(static_cast<std::size_t>(count));
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
        std::string text = name ? name : "";
        // Some Windows tools write backslashes between folder names.
        std::replace(text.begin(), text.end(), '\\', '/');
        names_.push_back(std::move(text));
    }
}

OfdPackage::~OfdPackage() {
    if (archive_)
        zip_discard(archive_);
}

std::string OfdPackage::read_text(std::size_t index) {
    std::string text = read_bytes(index);
    if (!is_valid_utf8(text))
        throw OfdReadError("entry " + quoted(std::as_const(names_).at(index)) +
                           " is not valid UTF-8");
    return text;
}

std::string OfdPackage::read_bytes(std::size_t index) {
    const std::string &name = names_.at(index);
    const auto zindex = static_cast<zip_uint64_t>(index);

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, zindex, 0, &st) != 0)
        throw OfdReadError("entry " + quoted(name) + ": " + zip_strerror(archive_));
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
        throw OfdReadError("entry " + quoted(name) + " is encrypted");
    // The stated size is checked first so that an honest bomb costs nothing. A stated size
    // can lie, so the read stops at it too (content longer than stated is damage) and, for
    // an entry without one, at the cap.
    const bool sized = (st.valid & ZIP_STAT_SIZE) != 0;
    if (sized && st.size > OFD_MAX_ENTRY_BYTES)
        throw OfdReadError("entry " + quoted(name) + " holds " + std::to_string(st.size) +
                           " bytes, more than the limit of " + std::to_string(OFD_MAX_ENTRY_BYTES));

    const std::uint64_t budget =
        bytes_read_ < OFD_MAX_PACKAGE_READ_BYTES ? OFD_MAX_PACKAGE_READ_BYTES - bytes_read_ : 0;
    const std::uint64_t cap = std::min(OFD_MAX_ENTRY_BYTES, budget);
    if (cap == 0)
        throw budget_spent(name);
    const std::uint64_t limit = sized ? std::min<std::uint64_t>(st.size, cap) : cap;

    EntryFile entry{zip_fopen_index(archive_, zindex, 0)};
    if (!entry.file)
        throw OfdReadError("entry " + quoted(name) + ": " + zip_strerror(archive_));

    std::string text;
    text.reserve(static_cast<std::size_t>(sized ? limit : 0));
    std::array<char, 64 * 1024> buffer;
    for (;;) {
        const zip_int64_t n = zip_fread(entry.file, buffer.data(), buffer.size());
        if (n < 0)
            throw OfdReadError("entry " + quoted(name) + ": " + zip_file_strerror(entry.file));
        if (n == 0)
            break;
        const auto got = static_cast<std::uint64_t>(n);
        if (text.size() + got > limit) {
            bytes_read_ += text.size() + got;
            if (sized && st.size < cap)
                throw OfdReadError("entry " + quoted(name) + " inflates past its stated size of " +
                                   std::to_string(st.size) + " bytes");
            if (cap < OFD_MAX_ENTRY_BYTES)
                throw budget_spent(name);
            throw OfdReadError("entry " + quoted(name) + " inflates to more than the limit of " +
                               std::to_string(OFD_MAX_ENTRY_BYTES) + " bytes");
        }
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
    bytes_read_ += text.size();
    const int close_code = zip_fclose(entry.file);
    entry.file = nullptr;
    if (close_code != 0)
        throw OfdReadError("entry " + quoted(name) + ": " + zip_code_message(close_code));
    return text;
}

} // namespace invoice_parser
