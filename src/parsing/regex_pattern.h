#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace invoice_parser {

// A PCRE2 pattern (UTF, Unicode classes, JIT) with Python-style search semantics: leftmost
// match, `$` also before a final line feed, `.` not matching a line feed, no flags.
// Compile once (a function-local static); matching is safe from several threads.
// Offsets are byte offsets into the subject. Bytes that are not valid UTF-8 never match any
// part of a pattern. A match that exceeds the backtracking limit throws std::runtime_error.
class Regex {
public:
    explicit Regex(std::string_view pattern);
    ~Regex();
    Regex(const Regex &) = delete;
    Regex &operator=(const Regex &) = delete;

    class Match {
    public:
        bool has(std::size_t group) const;
        // The group's text, or the empty text when the group did not take part.
        std::string group(std::size_t group = 0) const;
        std::string_view view(std::size_t group = 0) const;
        std::size_t start(std::size_t group = 0) const;
        std::size_t end(std::size_t group = 0) const;
        std::size_t group_count() const { return spans_.size() - 1; }

    private:
        friend class Regex;
        std::string_view subject_;
        std::vector<std::pair<std::size_t, std::size_t>> spans_; // npos when unset
    };

    // Leftmost match at or after byte offset `from`.
    std::optional<Match> search(std::string_view subject, std::size_t from = 0) const;
    // A match that starts exactly at `from`.
    std::optional<Match> match_at(std::string_view subject, std::size_t from = 0) const;
    // A match of the whole subject.
    std::optional<Match> full_match(std::string_view subject) const;
    bool contains(std::string_view subject) const { return search(subject).has_value(); }

    // Every non-overlapping match, left to right (empty matches handled as Python does).
    std::vector<Match> find_all(std::string_view subject) const;

    // Replaces every non-overlapping match by a literal text or by what `fn` returns.
    std::string replace_all(std::string_view subject, std::string_view replacement) const;
    std::string replace_all(std::string_view subject,
                            const std::function<std::string(const Match &)> &fn) const;

private:
    std::optional<Match> run(std::string_view subject, std::size_t from, unsigned options) const;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace invoice_parser
