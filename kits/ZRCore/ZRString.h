#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ZRCore/URL.h"

// Every http, https and lumora link in a text, in order of appearance,
// repeats included. A link ends at white space, "<", ">" or a double quote;
// sentence punctuation after it and a closing bracket without its opening one
// are not part of it. Non-ASCII characters in a link are percent-escaped; a
// run of text that does not form a URL is skipped whole.
std::vector<URL> allURLs(std::string_view text);

namespace ZRString {

// Foundation's newline set, as far as it is ASCII.
inline constexpr std::string_view kNewlineCharacters = "\n\v\f\r";

// Without white space and line breaks at either end, Unicode ones included.
std::string trimmingWhitespaceAndNewlines(std::string_view text);

// Only A to Z change: MIME types, schemes and extensions are ASCII.
std::string lowercasedASCII(std::string_view text);

// The texts between any of the separator characters, empty ones included.
std::vector<std::string> components(std::string_view text, std::string_view separatedBy);

std::string replacingOccurrences(std::string_view text, std::string_view of, std::string_view with);

}  // namespace ZRString
