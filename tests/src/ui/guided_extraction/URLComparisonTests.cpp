#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "src/support/AppTestSupport.h"
#include "ui/guided_extraction/HTTPURLResponse.h"
#include "ui/guided_extraction/URL+Comparison.h"
#include "ui/guided_extraction/ZRUGEInlineData.h"

using apptest::url;

namespace {

TEST(URLComparisonTest, EqualsFollowsHostPathAndQueryRules) {
    struct Case {
        std::string name;
        std::string a;
        std::string b;
        bool ignoreQuery;
        bool major;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"the same URL", "https://h.test/p?a=1", "https://h.test/p?a=1", false, true, true},
        {"other fragments: the equal queries decide", "https://h.test/p?a=1#x", "https://h.test/p?a=1#y",
         false, false, true},
        {"parameter order does not matter", "https://h.test/p?a=1&b=2", "https://h.test/p?b=2&a=1", false,
         false, true},
        {"a differing value does", "https://h.test/p?a=1", "https://h.test/p?a=2", false, false, false},
        {"a missing query reads as an empty one", "https://h.test/p", "https://h.test/p?", false, false,
         true},
        {"the scheme is not compared after the whole URL", "https://h.test/p?a=1", "http://h.test/p?a=1",
         false, false, true},
        {"other hosts", "https://h.test/p", "https://g.test/p", true, false, false},
        {"one host absent", "file:///p", "https://h.test/p", true, false, false},
        {"two absent hosts are the same", "file:///a/b?x=1", "file:///a/b?x=2", true, false, true},
        {"other paths", "https://h.test/p", "https://h.test/q", true, false, false},
        {"paths compare exactly", "https://h.test/P", "https://h.test/p", true, false, false},
        {"ignoring the query", "https://h.test/p?a=1", "https://h.test/p?a=2&b=3", true, false, true},
        // Fewer than half of the receiver's parameters (rounded down) may differ.
        {"no parameters: 0 is not less than 0", "https://h.test/p#x", "https://h.test/p", true, true, false},
        {"one parameter never passes, even when it agrees", "https://h.test/p?a=1",
         "https://h.test/p?a=1&z=9", true, true, false},
        {"two parameters that agree", "https://h.test/p?a=1&b=2", "https://h.test/p?b=2&a=1&c=3", true, true,
         true},
        {"two parameters, one differs", "https://h.test/p?a=1&b=2", "https://h.test/p?a=1&b=3", true, true,
         false},
        {"four parameters, one differs", "https://h.test/p?a=1&b=2&c=3&d=4",
         "https://h.test/p?a=1&b=2&c=3&d=5", true, true, true},
        {"four parameters, one missing", "https://h.test/p?a=1&b=2&c=3&d=4", "https://h.test/p?a=1&b=2&c=3",
         true, true, true},
        {"four parameters, two differ", "https://h.test/p?a=1&b=2&c=3&d=4",
         "https://h.test/p?a=1&b=2&c=0&d=0", true, true, false},
        {"five parameters, one differs", "https://h.test/p?a=1&b=2&c=3&d=4&e=5",
         "https://h.test/p?a=1&b=2&c=3&d=4&e=0", true, true, true},
        {"five parameters, two differ", "https://h.test/p?a=1&b=2&c=3&d=4&e=5",
         "https://h.test/p?a=1&b=2&c=3&d=0&e=0", true, true, false},
        {"parameters only the other has are not counted", "https://h.test/p?a=1&b=2",
         "https://h.test/p?a=1&b=2&x=1&y=2&z=3", true, true, true},
        {"the major rule still needs the same path", "https://h.test/p?a=1&b=2", "https://h.test/q?a=1&b=2",
         true, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(URLComparison::equals(url(c.a), url(c.b), c.ignoreQuery, c.major), c.expected) << c.name;
    }
}

TEST(URLComparisonTest, TheMajorDifferenceRuleWritesItsCount) {
    testing::internal::CaptureStdout();
    URLComparison::equals(url("https://h.test/p?a=1&b=2&c=3&d=4"), url("https://h.test/p?a=1&b=2&c=3&d=5"),
                          true, true);
    URLComparison::equals(url("https://h.test/p?a=1"), url("https://h.test/p?a=2"), false, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "considerMajorQueryDifference: 1/4\n")
        << "only the major rule writes a line";
}

TEST(ResponseSizeEstimateTest, ReadsTheTotalOfAContentRange) {
    struct Case {
        std::string name;
        std::int64_t length;
        std::optional<std::string> contentRange;
        std::int64_t expected;
        std::string headerName = "Content-Range";
    };
    const std::vector<Case> cases = {
        {"a short body of a larger file", 100, "bytes 0-99/800", 800},
        {"999 without a range", 999, std::nullopt, 999},
        {"1,000 is taken as it is", 1000, "bytes 0-999/5000", 1000},
        {"nothing known", -1, std::nullopt, -1},
        {"no length, a range", -1, "bytes 0-0/123456", 123456},
        {"an unknown total", 100, "bytes 0-99/*", 100},
        {"more than one slash", 100, "bytes 0-99/800/900", 100},
        {"an empty total", 100, "bytes 0-99/", 100},
        {"a leading slash makes two pieces", 100, "/800", 800},
        {"a signed total", 100, "bytes 0-99/+800", 800},
        {"the larger of the two", 100, "bytes 0-99/50", 100},
        {"nothing but digits", 100, "bytes 0-99/ 800", 100},
        {"a total too large for 64 bits", 100, "bytes 0-99/99999999999999999999", 100},
        {"field names in any case", 100, "bytes 0-99/800", 800, "content-range"},
    };
    for (const auto& c : cases) {
        HTTPURLResponse response(url("https://h.test/file"));
        response.expectedContentLength = c.length;
        if (c.contentRange) {
            response.allHeaderFields.add(c.headerName, *c.contentRange);
        }
        EXPECT_EQ(response.expectedContentLengthWithHeuristics(), c.expected) << c.name;
    }
}

TEST(ResponseSizeEstimateTest, ClientRepliesBecomeHTTPResponses) {
    ZRHTTPClient::Response reply;
    reply.statusCode = 206;
    reply.url = "https://h.test/final.mp4";
    reply.headers.add("content-type", "Video/MP4; codecs=avc1");
    reply.headers.add("Content-Length", "4096");
    const auto response = HTTPURLResponse::fromClientResponse(reply);
    EXPECT_EQ(response.url, url("https://h.test/final.mp4"));
    EXPECT_EQ(response.statusCode, 206);
    EXPECT_EQ(response.contentType(), "Video/MP4; codecs=avc1") << "the field as sent";
    EXPECT_EQ(response.mimeType, "video/mp4");
    EXPECT_EQ(response.expectedContentLength, 4096);

    ZRHTTPClient::Response bare;
    bare.statusCode = 200;
    bare.url = "https://h.test/x";
    bare.headers.add("Content-Length", "lots");
    bare.headers.add("Content-Type", "  ");
    const auto unknown = HTTPURLResponse::fromClientResponse(bare);
    EXPECT_EQ(unknown.expectedContentLength, -1);
    EXPECT_EQ(unknown.contentType(), std::nullopt) << "a blank type is none";
    EXPECT_EQ(unknown.mimeType, std::nullopt);
}

TEST(URLLogDescriptionTest, CarriesNoSecrets) {
    struct Case {
        std::string url;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"https://h.test/a/b.mp4", "https://h.test/a/b.mp4"},
        {"https://h.test/a.mp4?token=secret&sig=abc#t=10", "https://h.test/a.mp4"},
        {"https://user:password@h.test/a.mp4", "https://<redacted>@h.test/a.mp4"},
        {"data:application/x-mpegURL;base64,I0VYVE0zVQ==", "data:application/x-mpegURL;base64,…"},
        {"data:image/png;base64," + std::string(5000, 'A'), "data:image/png;base64,…"},
        {"data:" + std::string(100, 'x'), "data:" + std::string(43, 'x') + ",…"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(URLLogDescription(url(c.url)), c.expected) << c.url.substr(0, 60);
    }
    HTTPURLResponse response(url("https://h.test/a.mp4?token=secret"));
    response.statusCode = 404;
    response.allHeaderFields.add("Content-Type", "video/mp4");
    response.allHeaderFields.add("Set-Cookie", "session=secret");
    EXPECT_EQ(response.description(), "<HTTPURLResponse: https://h.test/a.mp4, status 404, video/mp4>");
}

TEST(InlineDataTest, DecodesStrictBase64AfterTheLastComma) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"empty", "", std::string()},
        {"one pad", "aGVsbG8=", std::string("hello")},
        {"two pads", "aGVsbA==", std::string("hell")},
        {"no pads", "aGVsbG8h", std::string("hello!")},
        {"binary", "AP8=", std::string("\x00\xff", 2)},
        {"padding left out", "aGVsbG8", std::nullopt},
        {"white space", "aGVs bG8=", std::nullopt},
        {"a trailing new line", "aGVsbG8=\n", std::nullopt},
        {"padding inside", "aG=sbG8=", std::nullopt},
        {"only padding", "====", std::nullopt},
        {"three pads", "a===", std::nullopt},
        {"a character outside the alphabet", "*GVs", std::nullopt},
        {"the URL-safe alphabet is not standard", "a-_b", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZRUGEInlineData::base64Decoded(c.text), c.expected) << c.name;
    }

    EXPECT_EQ(ZRUGEInlineData::decodedPayload("data:application/x-mpegURL;base64,aGk="), "hi");
    EXPECT_EQ(ZRUGEInlineData::decodedPayload("aGk="), "hi") << "no comma: the whole text";
    EXPECT_EQ(ZRUGEInlineData::decodedPayload("data:a,b;base64,aGk="), "hi") << "after the last comma";
    EXPECT_EQ(ZRUGEInlineData::decodedPayload("data:application/x-mpegURL,#EXTM3U"), std::nullopt);
    const std::string tooLarge(ZRUGEInlineData::kMaximumDecodedSize / 3 * 4 + 8, 'A');
    EXPECT_EQ(ZRUGEInlineData::decodedPayload("data:application/x-mpegURL;base64," + tooLarge), std::nullopt);
    const std::string largest(ZRUGEInlineData::kMaximumDecodedSize / 3 * 4, 'A');
    EXPECT_TRUE(ZRUGEInlineData::decodedPayload("data:application/x-mpegURL;base64," + largest));
}

}  // namespace
