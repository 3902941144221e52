/*
 * Checks how links are picked out of free text and how the small string helpers trim, split,
 * lowercase and replace. The link tests pass text through allURLs and compare the resulting
 * absolute strings, so they cover both where a link ends and how its characters are escaped. Text
 * is treated as UTF-8 where characters matter, and the tests fix what happens to bytes that are
 * not. Each table pairs an input with its exact expected output, including empty input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZRCore/ZRString.h"

namespace {

// Flattens the URLs to strings so that a whole result compares in one step, with order and repeats
// preserved.
std::vector<std::string> linksIn(std::string_view text) {
    std::vector<std::string> links;
    for (const auto& url : allURLs(text)) {
        links.push_back(url.absoluteString());
    }
    return links;
}

struct LinksCase {
    std::string text;
    std::vector<std::string> links;
};

TEST(StringTest, AllURLsFindsLinksInOrderInsideOtherText) {
    // Besides plain links, the rows fix what is refused: ftp and mailto, hosts without a scheme, a
    // scheme without a host, and a scheme glued to preceding letters as in "nohttp". A colon
    // before the scheme is fine. Port 99999 exceeds 65535, so that link is dropped, yet the search
    // goes on and finds the next one.
    const LinksCase cases[] = {
        {"Check https://example.com/watch?v=1&t=2 and http://example.org/x.",
         {"https://example.com/watch?v=1&t=2", "http://example.org/x"}},
        {"http://example.com/1\nhttp://example.com/2\r\nhttps://example.com/3\t",
         {"http://example.com/1", "http://example.com/2", "https://example.com/3"}},
        {"same http://example.com/a twice http://example.com/a",
         {"http://example.com/a", "http://example.com/a"}},
        {"HTTP://EXAMPLE.COM/Up", {"HTTP://EXAMPLE.COM/Up"}},
        {"lumora://ZROpenLink?url=http%3A%2F%2Fexample.com%2Fv&version=1.2",
         {"lumora://ZROpenLink?url=http%3A%2F%2Fexample.com%2Fv&version=1.2"}},
        // A link inside another link's query belongs to it.
        {"https://example.com/share?u=http://other.example/v",
         {"https://example.com/share?u=http://other.example/v"}},
        {"ftp://example.com/x mailto:a@example.com www.example.com example.com/video", {}},
        {"", {}},
        {"http:// http://", {}},
        {"nohttp://example.com", {}},
        {"see:http://example.com/after-colon", {"http://example.com/after-colon"}},
        {"http://example.com:99999/ bad port, https://example.net/ good", {"https://example.net/"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(linksIn(c.text), c.links) << c.text;
    }
}

TEST(StringTest, AllURLsLeavesWrappingAndSentencePunctuationOut) {
    const LinksCase cases[] = {
        {"<https://example.com/a>", {"https://example.com/a"}},
        {"\"http://example.com/q\" and 'http://example.com/s'",
         {"http://example.com/q", "http://example.com/s"}},
        {"(http://example.com/x)", {"http://example.com/x"}},
        {"(see http://en.example.org/wiki/Foo_(bar)).", {"http://en.example.org/wiki/Foo_(bar)"}},
        {"[link](https://example.com/page)", {"https://example.com/page"}},
        {"Is it http://example.com/a.mp4?x=1&y=2?!", {"http://example.com/a.mp4?x=1&y=2"}},
        {"Lists: http://example.com/a,b/, then; http://example.com/c;",
         {"http://example.com/a,b/", "http://example.com/c"}},
        {"http://[::1]:8080/x]", {"http://[::1]:8080/x"}},
        {"\xE2\x80\x9Chttp://example.com/curly\xE2\x80\x9D", {"http://example.com/curly"}},
        {"http://example.com/a\xC2\xA0next", {"http://example.com/a"}},  // no-break space ends it too
        {"`http://example.com/code`", {"http://example.com/code"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(linksIn(c.text), c.links) << c.text;
    }
}

TEST(StringTest, AllURLsEscapesWhatBrowsersEscape) {
    // A percent sign is escaped only when it does not begin a valid escape: "100%" becomes
    // "100%25", but "%41" is neither doubled nor decoded to "A". Square brackets in a query are
    // escaped, unlike those around an IPv6 host. The ideographic full stop ends a link, so the
    // sentence after it is left out.
    const LinksCase cases[] = {
        {"http://例え.jp/パス。次の文", {"http://%E4%BE%8B%E3%81%88.jp/%E3%83%91%E3%82%B9"}},
        {"https://example.com/caf\xC3\xA9?q=\xC3\xBC", {"https://example.com/caf%C3%A9?q=%C3%BC"}},
        {"https://example.com/?q={x}|y^z", {"https://example.com/?q=%7Bx%7D%7Cy%5Ez"}},
        {"https://example.com/?a[]=1", {"https://example.com/?a%5B%5D=1"}},
        {"http://example.com/100% done", {"http://example.com/100%25"}},
        {"http://example.com/%41ok", {"http://example.com/%41ok"}},
        {"http://example.com/\xFF\xFE tail", {"http://example.com/"}},  // the link ends where UTF-8 does
    };
    for (const auto& c : cases) {
        EXPECT_EQ(linksIn(c.text), c.links) << c.text;
    }
}

// Trimming has to work on whole characters, because several of these blanks take two or three
// bytes in UTF-8.
TEST(StringTest, TrimmingRemovesUnicodeWhitespaceAndNewlinesAtBothEnds) {
    // Bytes that can't be decoded stop the trimming but are kept: " \\xFF " loses its spaces and
    // keeps the byte. NUL is not whitespace either, so the space behind it counts as inner text;
    // the explicit length of 3 is what gets the NUL into the string.
    const std::pair<std::string, std::string> cases[] = {
        {"  https://example.com \n", "https://example.com"},
        {"\t\r\n \v\f", ""},
        {"", ""},
        {"inner  space kept", "inner  space kept"},
        {"\xC2\xA0\xE3\x80\x80word\xE2\x80\xA8", "word"},  // no-break, ideographic space, line separator
        {"\xC2\x85word", "word"},                          // next line (NEL)
        {"\xFF word \xFE", "\xFF word \xFE"},              // bytes that are not UTF-8 are text
        {" \xFF ", "\xFF"},
        {std::string("\0 x", 3), std::string("\0 x", 3)},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ZRString::trimmingWhitespaceAndNewlines(text), expected) << text;
    }
}

TEST(StringTest, SmallHelpers) {
    EXPECT_EQ(ZRString::lowercasedASCII("Application/X-MpegURL"), "application/x-mpegurl");
    // The literals are split because a hex escape takes in every hex digit that follows, and "BC"
    // would be read as part of \\x84.
    EXPECT_EQ(ZRString::lowercasedASCII("\xC3\x84"
                                        "BC"),
              "\xC3\x84"
              "bc");  // Ä stays as it is

    // Each separator character cuts once, so n separators give n + 1 parts. CR LF counts as two
    // and leaves an empty part between them, and empty text gives one empty part rather than none.
    const std::pair<std::string, std::vector<std::string>> splits[] = {
        {"a\n\nb\r\nc", {"a", "", "b", "", "c"}},
        {"", {""}},
        {"a\n", {"a", ""}},
        {"one line", {"one line"}},
    };
    for (const auto& [text, parts] : splits) {
        EXPECT_EQ(ZRString::components(text, ZRString::kNewlineCharacters), parts) << text;
    }
    // The second argument is a set of characters, not a sequence: either the comma or the
    // semicolon separates.
    EXPECT_EQ(ZRString::components("a,b;c", ",;"), (std::vector<std::string>{"a", "b", "c"}));

    // Replacement runs from left to right without overlap: in "aaa" the first "aa" becomes "b" and
    // the lone "a" remains. Searching for an empty string changes nothing, and "." is taken
    // literally.
    const std::tuple<std::string, std::string, std::string, std::string> replacements[] = {
        {"aaa", "aa", "b", "ba"},
        {"abc", "", "x", "abc"},
        {"a.b.c", ".", "::", "a::b::c"},
        {"javascript:alert(1)", "javascript:", "", "alert(1)"},
        {"none here", "zz", "y", "none here"},
    };
    for (const auto& [text, of, with, expected] : replacements) {
        EXPECT_EQ(ZRString::replacingOccurrences(text, of, with), expected) << text;
    }
}

}  // namespace
