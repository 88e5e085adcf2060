/*
 * Compiles a PCRE2 pattern once and runs it over byte strings, giving matches back as byte offsets
 * into the caller's text. The constructor builds the compiled code and the match context, which
 * later calls just read. search, match_at, full_match and find_all go through run and differ in
 * the option bits and start offset they pass. replace_all works on the list from find_all, so both
 * agree on what counts as a match. Scratch memory is created per call in run, which lets threads
 * share one Regex.
 */
#include "regex_pattern.h"

// Must come before pcre2.h: it makes the unsuffixed pcre2_ names mean the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>

namespace invoice_parser {
namespace {

// Bounds the work of one match so that a hostile text cannot hang a parse.
constexpr uint32_t MATCH_LIMIT = 10'000'000;
// Bounds nested backtracking in the interpreter; JIT code ignores this limit and obeys MATCH_LIMIT
// alone.
constexpr uint32_t DEPTH_LIMIT = 100'000;

// A message longer than the buffer is cut but still ends in a zero byte, so the conversion to a
// string stays in bounds.
std::string pcre2_message(int code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(code, buf, sizeof buf);
    return reinterpret_cast<const char *>(buf);
}

} // namespace

// Owns both PCRE2 handles. The free functions accept null, which matters when the constructor
// throws with the context not yet created.
struct Regex::Impl {
    pcre2_code *code = nullptr;
    pcre2_match_context *context = nullptr;
    ~Impl() {
        pcre2_match_context_free(context);
        pcre2_code_free(code);
    }
};

Regex::Regex(std::string_view pattern) : impl_(std::make_unique<Impl>()) {
    pcre2_compile_context *cc = pcre2_compile_context_create(nullptr);
    // Fixes line feed as the line end for `$` and `.`, whatever default the PCRE2 library was
    // built with.
    pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
    // Invalid UTF-8 in a subject simply never matches; this also spares the whole-subject
    // validity check that would otherwise run on every one of the many searches of a text.
    int error = 0;
    PCRE2_SIZE offset = 0;
    impl_->code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                      PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, cc);
    // Freed before the result is checked, so the throw below leaks nothing.
    pcre2_compile_context_free(cc);
    if (!impl_->code)
        throw std::logic_error("bad pattern at " + std::to_string(offset) + ": " +
                               pcre2_message(error) + ": " + std::string(pattern));
    pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE); // falls back to the interpreter
    impl_->context = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(impl_->context, MATCH_LIMIT);
    pcre2_set_depth_limit(impl_->context, DEPTH_LIMIT);
}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the header only
// declares that type.
Regex::~Regex() = default;

// False both for a group number the pattern does not have and for a group that took no part in the
// match.
bool Regex::Match::has(std::size_t g) const {
    return g < spans_.size() && spans_[g].first != std::string_view::npos;
}
// The view points into the subject passed to the search, so that text must outlive the Match.
std::string_view Regex::Match::view(std::size_t g) const {
    if (!has(g))
        return {};
    return subject_.substr(spans_[g].first, spans_[g].second - spans_[g].first);
}
std::string Regex::Match::group(std::size_t g) const {
    return std::string(view(g));
}
std::size_t Regex::Match::start(std::size_t g) const {
    return has(g) ? spans_[g].first : std::string_view::npos;
}
std::size_t Regex::Match::end(std::size_t g) const {
    return has(g) ? spans_[g].second : std::string_view::npos;
}

std::optional<Regex::Match> Regex::run(std::string_view subject, std::size_t from,
                                       unsigned options) const {
    // An offset equal to the size is allowed, since an empty match can still occur at the end.
    if (from > subject.size())
        return std::nullopt;
    pcre2_match_data *md = pcre2_match_data_create_from_pattern(impl_->code, nullptr);
    if (!md)
        throw std::bad_alloc();
    int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                         from, options, md, impl_->context);
    // The JIT stack ran out, which says nothing about the text, so the same search is repeated in
    // the interpreter.
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
        rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                         from, options | PCRE2_NO_JIT, md, impl_->context);
    if (rc == PCRE2_ERROR_NOMATCH) {
        pcre2_match_data_free(md);
        return std::nullopt;
    }
    // Other negative codes, such as an exceeded limit, are errors and must not pass for "no
    // match".
    if (rc < 0) {
        pcre2_match_data_free(md);
        throw std::runtime_error("regular expression: " + pcre2_message(rc));
    }
    Match m;
    m.subject_ = subject;
    const uint32_t pairs = pcre2_get_ovector_count(md);
    const PCRE2_SIZE *ov = pcre2_get_ovector_pointer(md);
    uint32_t groups = 0;
    pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &groups);
    // Sized by the pattern's groups, not by those that matched: `(a)|(b)` on "b" gives three
    // spans, with group 1 left at npos.
    m.spans_.resize(groups + 1, {std::string_view::npos, std::string_view::npos});
    for (uint32_t i = 0; i < pairs && i <= groups; ++i) {
        if (ov[2 * i] != PCRE2_UNSET)
            m.spans_[i] = {ov[2 * i], ov[2 * i + 1]};
    }
    pcre2_match_data_free(md);
    return m;
}

std::optional<Regex::Match> Regex::search(std::string_view subject, std::size_t from) const {
    return run(subject, from, 0);
}

std::optional<Regex::Match> Regex::match_at(std::string_view subject, std::size_t from) const {
    return run(subject, from, PCRE2_ANCHORED);
}

std::optional<Regex::Match> Regex::full_match(std::string_view subject) const {
    // The match has to reach the last byte, so `a$` does not fully match "a" followed by a line
    // feed.
    return run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

namespace {
// Skips continuation bytes (10xxxxxx) so that the next search starts at the beginning of a
// character.
std::size_t next_code_point(std::string_view s, std::size_t i) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
        ++i;
    return i;
}
} // namespace

// For example, `a*` on "ba" gives an empty match at 0, "a" at 1 to 2 and an empty match at 2.
std::vector<Regex::Match> Regex::find_all(std::string_view subject) const {
    std::vector<Match> out;
    std::size_t pos = 0;
    bool after_empty = false;
    while (pos <= subject.size()) {
        std::optional<Match> m;
        if (after_empty) {
            // Python takes no second empty match at the same place: try a non-empty one there,
            // else move on by one character.
            m = run(subject, pos, PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED);
            if (!m) {
                if (pos >= subject.size())
                    break;
                pos = next_code_point(subject, pos);
                after_empty = false;
                continue;
            }
        } else {
            m = run(subject, pos, 0);
            if (!m)
                break;
        }
        // Start and end are read before the match is moved into the list.
        after_empty = m->start() == m->end();
        pos = m->end();
        out.push_back(std::move(*m));
    }
    return out;
}

std::string Regex::replace_all(std::string_view subject,
                               const std::function<std::string(const Match &)> &fn) const {
    std::string out;
    std::size_t copied = 0;
    for (const Match &m : find_all(subject)) {
        // Matches come in order without overlap, so start is never below `copied` and the
        // subtraction cannot wrap.
        out.append(subject.substr(copied, m.start() - copied));
        out += fn(m);
        copied = m.end();
    }
    out.append(subject.substr(copied));
    return out;
}

// The replacement is inserted as it stands; `$1` or a backslash in it has no special meaning.
std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
    return replace_all(subject, [&](const Match &) { return std::string(replacement); });
}

} // namespace invoice_parser
