#pragma once

#include <string>
#include <string_view>

// The URL as it may be logged: the user information of the authority and the
// values of query items that carry cookies, tokens, passwords or keys become
// "<redacted>". URLs from the browser extension carry the page's cookies.
std::string ZRRedactedURLForLog(std::string_view url);
