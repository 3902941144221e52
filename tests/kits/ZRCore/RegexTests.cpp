/*
 * Checks regular expression matching, group capture and the helper that turns thrown errors into
 * messages. Patterns go in as UTF-8 text with an options number, and the same compiled object then
 * answers yes/no matches, named values and capture lists. A pattern that can't be compiled, or a
 * match that runs away, is expected to throw ZRRegex::Error, while text that is not UTF-8 quietly
 * yields no match. The last tests join the two halves: a block compiles and matches, and the
 * catcher turns a throw into a value the caller can test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ZRCore/URL.h"
#include "ZRCore/ZRExceptionCatcher.h"
#include "ZRCore/ZRRegex.h"

namespace {

struct MatchCase {
    std::string pattern;
    // 0 compares case and 1 ignores it; BadPatternThrowsGLibsMessage expects 2 to be rejected.
    unsigned options;
    std::string text;
    bool matches;
};

TEST(RegexTest, MatchesAnywhereWithOptionOneIgnoringCase) {
    // The pairs differ in one respect at a time. "segment\\d+" accepts segment12.ts but not
    // segment.ts, because \\d+ needs at least one digit, and on empty text \\w+ fails while the
    // empty pattern succeeds.
    const MatchCase cases[] = {
        {"example\\.com/watch", 0, "https://www.example.com/watch?v=1", true},
        {"EXAMPLE\\.COM", 0, "https://example.com/", false},
        {"EXAMPLE\\.COM", 1, "https://example.com/", true},
        {"^https?://(www\\.)?example\\.com/", 1, "HTTPS://Example.com/v", true},
        {"^example", 1, "https://example.com/", false},  // anchors keep their meaning
        {"segment\\d+\\.(mp4|ts)", 1, "segment12.ts", true},
        {"segment\\d+\\.(mp4|ts)", 1, "segment.ts", false},
        {"Seg\\d+-Frag\\d+", 1, "https://cdn.example.com/v/seg1-frag7", true},
        {"application/x-mpegURL", 1, "Application/X-MPEGURL; charset=utf-8", true},
        {"\\w+", 0, "", false},
        {"", 0, "", true},
        {"GRÖSSE", 1, "größe", false},  // ß does not fold to SS
        {"^\\w+$", 0, "Größe", true},   // \w by Unicode
        {"é", 1, "CAFÉ", true},         // case folding beyond ASCII
        {"a.b", 0, "a\nb", false},
    };
    // The three entry points must agree on every row: the compiled object, the string helper given
    // that object, and the string helper that compiles the pattern itself.
    for (const auto& c : cases) {
        EXPECT_EQ(ZRRegex(c.pattern, c.options).matches(c.text), c.matches) << c.pattern << " in " << c.text;
        EXPECT_EQ(ZRString::matches(c.text, ZRRegex(c.pattern, c.options)), c.matches) << c.pattern;
        EXPECT_EQ(ZRString::matches(c.text, c.pattern, c.options), c.matches) << c.pattern;
    }
}

// A compile error has to carry the offending pattern and the word "compiling", so that a log line
// alone shows which pattern was at fault.
TEST(RegexTest, BadPatternThrowsGLibsMessage) {
    const char* patterns[] = {"(", "[a-", "(?P<HOST>\\w+", "a{2,1}", "(?P<x>a)(?P<x>b)", "\\", "*a"};
    for (const char* pattern : patterns) {
        try {
            ZRRegex regex(pattern, 1);
            // Reached only if the constructor returned, so a pattern that is wrongly accepted
            // fails the test instead of passing in silence.
            ADD_FAILURE() << "compiled: " << pattern;
        } catch (const ZRRegex::Error& error) {
            EXPECT_NE(std::string(error.what()).find(pattern), std::string::npos) << error.what();
            EXPECT_NE(std::string(error.what()).find("compiling"), std::string::npos) << error.what();
        }
    }
    EXPECT_THROW(ZRRegex("a", 2), ZRRegex::Error);  // options this kit does not know
    // The explicit length of 3 keeps the NUL inside the view; built from the bare literal, the
    // view would stop at "a", which is a valid pattern.
    EXPECT_THROW(ZRRegex(std::string_view("a\0b", 3)), ZRRegex::Error);
    EXPECT_THROW(ZRRegex("\xFF"), ZRRegex::Error);  // a pattern that is not UTF-8
    EXPECT_THROW(ZRString::matches("text", "(", 1), ZRRegex::Error);
    static_assert(std::is_base_of_v<std::runtime_error, ZRRegex::Error>);
}

TEST(RegexTest, MatchThatRunsAwayThrowsInsteadOfHanging) {
    // A run of n letters can be split into "a" and "aa" in a Fibonacci number of ways: 5 for four
    // letters, 165580141 for forty. The trailing "b" makes every split miss the end anchor, so
    // backtracking would try them all. The match has to give up with an error, and the regex must
    // stay usable for the short text after it.
    const ZRRegex regex("(a|aa)+$");
    EXPECT_THROW(regex.matches(std::string(40, 'a') + "b"), ZRRegex::Error);
    EXPECT_TRUE(regex.matches("aaaa"));
}

// Unlike a bad pattern, bad text is ordinary input: each query returns its empty result and none
// throws. "ok \\xC3" shows that a valid beginning does not help when the last sequence is
// incomplete.
TEST(RegexTest, TextThatIsNotUTF8MatchesNothing) {
    const ZRRegex regex(".*");
    EXPECT_FALSE(regex.matches("\xFF\xFE"));
    EXPECT_FALSE(regex.firstMatch("ok \xC3"));
    EXPECT_TRUE(regex.allMatches("\xFF").empty());
    EXPECT_FALSE(ZRRegex("(?P<a>.)").value("a", "\xFF"));
}

TEST(RegexTest, NamedGroupOfTheFirstMatch) {
    // The end anchor picks the label before the suffix. In video.example.co.uk, "video" fails
    // because more than one suffix follows, then "example" matches with ".co" as the optional
    // group and ".uk" as the last. In cdn.other-site.net the hyphen is no word character, so HOST
    // is "site".
    const ZRRegex host("(?P<HOST>\\w+)(\\.co)?\\.(\\w{2,})$", 1);
    const std::pair<std::string, std::optional<std::string>> hosts[] = {
        {"www.example.com", "example"},
        {"video.example.co.uk", "example"},
        {"cdn.other-site.net", "site"},
        {"localhost", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : hosts) {
        EXPECT_EQ(host.value("HOST", text), expected) << text;
        EXPECT_EQ(ZRString::value(text, "HOST", host), expected) << text;
    }

    const ZRRegex fileName("filename=\"(?P<NAME>[^\"]+)\"", 1);
    EXPECT_EQ(fileName.value("NAME", "attachment; filename=\"My Clip.mp4\"; size=3"), "My Clip.mp4");
    EXPECT_EQ(fileName.value("NAME", "attachment; filename=clip.mp4"), std::nullopt);

    const ZRRegex type("image/(?P<TYPE>\\w+)", 1);
    EXPECT_EQ(type.value("TYPE", "data:IMAGE/PNG;base64,AAAA"), "PNG");
    EXPECT_EQ(type.value("TYPE", "data:image/svg+xml;x image/gif"), "svg");  // the first match only

    // With two alternatives only one group takes part in a match, which separates an unset group
    // from one that matched empty text.
    const ZRRegex optional("(?P<A>a)|(?P<B>b)");
    EXPECT_EQ(optional.value("B", "b"), "b");
    EXPECT_EQ(optional.value("A", "b"), std::nullopt);     // took no part in the match
    EXPECT_EQ(optional.value("C", "b"), std::nullopt);     // no such group
    EXPECT_EQ(ZRRegex("(?P<E>x*)y").value("E", "y"), "");  // an empty group is a value
}

TEST(RegexTest, CapturesOfFirstAndAllMatches) {
    const ZRRegex pairs("(\\w+)=(\\d+)?");
    const auto first = pairs.firstMatch("a=1&b=&c=33");
    ASSERT_TRUE(first);
    // Index 0 holds the whole match and the groups follow from index 1.
    EXPECT_EQ(*first, (ZRRegex::Captures{"a=1", "a", "1"}));

    // An unset group keeps its slot as nullopt, so "b=" still gives three entries and group
    // numbers stay valid as indexes.
    const std::vector<ZRRegex::Captures> all = {
        {"a=1", "a", "1"},
        {"b=", "b", std::nullopt},
        {"c=33", "c", "33"},
    };
    EXPECT_EQ(pairs.allMatches("a=1&b=&c=33"), all);
    EXPECT_FALSE(pairs.firstMatch("nothing here"));
    EXPECT_TRUE(pairs.allMatches("nothing here").empty());

    // Empty matches advance instead of looping.
    EXPECT_EQ(ZRRegex("x*").allMatches("axxb").size(), 4u);
    // Offsets count bytes of UTF-8 text correctly.
    EXPECT_EQ(ZRRegex("(é+)(.)").firstMatch("caféé!"), (ZRRegex::Captures{"éé!", "éé", "!"}));
}

// Eight threads share one const regex, and their texts differ by thread and round, so a result
// leaking from one match into another would show up as a wrong host or path.
TEST(RegexTest, OneRegexServesSeveralThreads) {
    const ZRRegex regex("^https?://(?P<HOST>[^/]+)/(\\w+)", 1);
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The loop variable t is captured by value because it changes while earlier threads run;
        // regex and wrong are shared by reference and outlive the threads, which are joined below.
        threads.emplace_back([&regex, &wrong, t] {
            for (int i = 0; i < 500; ++i) {
                const std::string host = "host" + std::to_string(t) + ".example";
                const std::string text = "HTTPS://" + host + "/path" + std::to_string(i);
                // The order matters: firstMatch is dereferenced only after matches has succeeded.
                // Group 1 is HOST, so the path is at index 2.
                if (!regex.matches(text) || regex.value("HOST", text) != host ||
                    regex.firstMatch(text)->at(2) != "path" + std::to_string(i) ||
                    regex.matches("ftp://x/")) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ExceptionCatcherTest, ThrownErrorComesBackAsItsMessage) {
    // Without a handler the result is an optional message: the text of what was thrown, or nullopt
    // when the block finished.
    EXPECT_EQ(ZRExceptionCatcher::performBlock([] { throw std::runtime_error("broken"); }), "broken");
    bool ran = false;
    EXPECT_EQ(ZRExceptionCatcher::performBlock([&] { ran = true; }), std::nullopt);
    EXPECT_TRUE(ran);

    std::string handled;
    // With a handler the result is a bool: false after the handler has received the message, true
    // when nothing was thrown and the handler was not called.
    EXPECT_FALSE(ZRExceptionCatcher::performBlock([] { throw std::out_of_range("index 3"); },
                                                  [&](const std::string& message) { handled = message; }));
    EXPECT_EQ(handled, "index 3");
    EXPECT_TRUE(ZRExceptionCatcher::performBlock([] {}, [](const std::string&) { ADD_FAILURE(); }));

    // Only standard exceptions are caught; anything else is a programming error.
    EXPECT_THROW(ZRExceptionCatcher::performBlock([] { throw 42; }), int);
}

TEST(ExceptionCatcherTest, BadRegexCountsAsNoMatch) {
    const URL url = *URL::fromString("https://www.example.com/watch?v=1");
    // The integration registry's check: compile, match, and treat a throw as false.
    auto canHandle = [&](const std::string& pattern) {
        // Starts as false and is written inside the block, so it carries the match result out past
        // the catcher.
        bool matched = false;
        // The returned optional counts as true when it holds a message, so this branch means the
        // block threw, whatever the message says.
        if (ZRExceptionCatcher::performBlock(
                [&] { matched = ZRString::matches(url.absoluteString(), ZRRegex(pattern, 1)); })) {
            return false;
        }
        return matched;
    };
    EXPECT_TRUE(canHandle("example\\.com/watch"));
    // This one is false because the pattern compiles and does not match; the two below are false
    // because compiling throws.
    EXPECT_FALSE(canHandle("other\\.com"));
    EXPECT_FALSE(canHandle("(example"));
    EXPECT_FALSE(canHandle("[unclosed"));
}

}  // namespace
