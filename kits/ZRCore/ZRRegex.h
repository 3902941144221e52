#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GRegex GRegex;

// A compiled regular expression (GLib's PCRE2: Perl syntax, named groups as
// (?P<name>...), \w and case folding by Unicode). Immutable once made, so one
// instance may be used from several threads at once.
class ZRRegex {
public:
    // A pattern that does not compile, or a match that PCRE2 gives up on.
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Raw option values as callers store them.
    enum Options : unsigned {
        caseInsensitive = 1,
    };

    // Groups of one match: [0] is the whole match; absent when a group took no part.
    using Captures = std::vector<std::optional<std::string>>;

    // Throws Error with GLib's message for a bad pattern or an unknown option.
    explicit ZRRegex(std::string_view pattern, unsigned options = 0);

    const std::string& pattern() const { return pattern_; }

    // Found anywhere in the text. A text that is not UTF-8 matches nothing.
    bool matches(std::string_view text) const;
    std::optional<Captures> firstMatch(std::string_view text) const;
    std::vector<Captures> allMatches(std::string_view text) const;
    // The named group of the first match; absent without a match, without such
    // a group or when it took no part.
    std::optional<std::string> value(std::string_view groupName, std::string_view text) const;

private:
    std::string pattern_;
    std::shared_ptr<GRegex> regex_;
};

// The string-side spellings callers use: text.matches(regex:) and
// text.value(of:inRegex:).
namespace ZRString {

bool matches(std::string_view text, const ZRRegex& regex);
// Compiles the pattern first; a bad one throws ZRRegex::Error.
bool matches(std::string_view text, std::string_view pattern, unsigned options = 0);
std::optional<std::string> value(std::string_view text, std::string_view of, const ZRRegex& inRegex);

}  // namespace ZRString
