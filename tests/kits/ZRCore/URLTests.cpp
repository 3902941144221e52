#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>

#include "ZRCore/URL.h"
#include "testkit/TestEnvironment.h"

namespace {

URL parsed(std::string_view text) {
    auto url = URL::fromString(text);
    if (!url) {
        ADD_FAILURE() << "does not parse: " << text;
        return URL::fileURL("/");
    }
    return *url;
}

TEST(URLTest, AcceptsWholeAbsoluteURLsOnly) {
    const char* accepted[] = {
        "http://example.com",
        "https://www.example.com:8443/watch?v=abc&t=10#comments",
        "lumora://ZROpenLink?url=https%3A%2F%2Fexample.com%2Fv%3Fa%3D1&version=1.2",
        "lumora-support://",
        "file:///tmp/a%20b.mp4",
        "javascript:alert(1)",
        "mailto:someone@example.com",
        "data:image/png;base64,iVBORw0KGgo=",
        "http://[::1]:8080/x",
        "http://user:secret@example.com/",
        "HTTP://EXAMPLE.COM/",
        "http://example.com/a(1)!$&'*+,;=:@~",
    };
    for (const char* text : accepted) {
        auto url = URL::fromString(text);
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(url->absoluteString(), text);
    }
    const std::string_view rejected[] = {
        "",
        "hello",
        "example.com/video",  // no scheme: a bare host is not a URL here
        "/tmp/file.mp4",
        "://example.com",
        "1http://example.com",
        "ht tp://example.com",
        "http://example.com/a b",
        "http://example.com/\xC3\xA9t\xC3\xA9",
        "http://exa mple.com/",
        " http://example.com",
        "http://example.com/\n",
        "http://example.com/%zz",
        "http://example.com/100%",
        "http://example.com/?q=%4",
        "http://example.com/#%G0",
        "http://example.com:99999/",
        "http://example.com:80a/",
        "http://example.com/x#a#b",
        "http://example.com/\"quoted\"",
        "http://example.com/<tag>",
        "http://example.com/a|b",
        "http://example.com/{x}",
        "http://example.com/?a[]=1",
        "http://[::1/",
        std::string_view("http://example.com/\0x", 21),
    };
    for (auto text : rejected) {
        EXPECT_FALSE(URL::fromString(text)) << text;
    }
}

struct ComponentsCase {
    std::string text;
    std::string scheme;
    std::optional<std::string> host;
    std::optional<int> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
    std::string lastPathComponent;
    std::string pathExtension;
};

TEST(URLTest, ComponentsAreTakenApartAsFoundationDoes) {
    const ComponentsCase cases[] = {
        {"https://www.example.com:8443/videos/clip.MP4?v=1#t=5", "https", "www.example.com", 8443,
         "/videos/clip.MP4", "v=1", "t=5", "clip.MP4", "MP4"},
        {"HTTP://Example.COM/A%41/", "HTTP", "Example.COM", std::nullopt, "/AA", std::nullopt, std::nullopt,
         "AA", ""},
        {"http://example.com", "http", "example.com", std::nullopt, "", std::nullopt, std::nullopt, "", ""},
        {"http://example.com/", "http", "example.com", std::nullopt, "/", std::nullopt, std::nullopt, "/",
         ""},
        {"http://example.com?", "http", "example.com", std::nullopt, "", "", std::nullopt, "", ""},
        {"http://example.com/dir/?a=%20b#", "http", "example.com", std::nullopt, "/dir", "a=%20b", "", "dir",
         ""},
        {"http://example.com/a/archive.tar.gz", "http", "example.com", std::nullopt, "/a/archive.tar.gz",
         std::nullopt, std::nullopt, "archive.tar.gz", "gz"},
        {"http://example.com/.hidden", "http", "example.com", std::nullopt, "/.hidden", std::nullopt,
         std::nullopt, ".hidden", ""},
        {"http://example.com/name.", "http", "example.com", std::nullopt, "/name.", std::nullopt,
         std::nullopt, "name.", ""},
        {"http://example.com/My%20Video.mp4", "http", "example.com", std::nullopt, "/My Video.mp4",
         std::nullopt, std::nullopt, "My Video.mp4", "mp4"},
        {"http://example.com/%E2%82%AC.txt", "http", "example.com", std::nullopt, "/€.txt", std::nullopt,
         std::nullopt, "€.txt", "txt"},
        {"http://example.com/a%2Fb", "http", "example.com", std::nullopt, "/a/b", std::nullopt, std::nullopt,
         "a/b", ""},
        {"http://[::1]:8080/x?y#z", "http", "::1", 8080, "/x", "y", "z", "x", ""},
        {"http://example.com/x#frag?not-query", "http", "example.com", std::nullopt, "/x", std::nullopt,
         "frag?not-query", "x", ""},
        {"lumora://ZROpenURL?url=http%3A%2F%2Fa.com", "lumora", "ZROpenURL", std::nullopt, "",
         "url=http%3A%2F%2Fa.com", std::nullopt, "", ""},
        {"JavaScript:alert(%22hi%22)", "JavaScript", std::nullopt, std::nullopt, "alert(\"hi\")",
         std::nullopt, std::nullopt, "alert(\"hi\")", ""},
        {"mailto:someone@example.com", "mailto", std::nullopt, std::nullopt, "someone@example.com",
         std::nullopt, std::nullopt, "someone@example.com", "com"},
        {"file:///tmp/a%20b.mp4", "file", std::nullopt, std::nullopt, "/tmp/a b.mp4", std::nullopt,
         std::nullopt, "a b.mp4", "mp4"},
        {"http://example.com/%FF.bin", "http", "example.com", std::nullopt, "/%FF.bin", std::nullopt,
         std::nullopt, "%FF.bin", "bin"},  // bytes that are not UTF-8 stay escaped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const URL url = parsed(c.text);
        EXPECT_EQ(url.scheme(), c.scheme);
        EXPECT_EQ(url.host(), c.host);
        EXPECT_EQ(url.port(), c.port);
        EXPECT_EQ(url.path(), c.path);
        EXPECT_EQ(url.query(), c.query);
        EXPECT_EQ(url.fragment(), c.fragment);
        EXPECT_EQ(url.lastPathComponent(), c.lastPathComponent);
        EXPECT_EQ(url.pathExtension(), c.pathExtension);
    }
}

TEST(URLTest, ReferencesResolveAgainstABase) {
    const URL base = parsed("http://example.com/videos/list/page.html?p=2#top");
    const std::pair<const char*, const char*> cases[] = {
        {"clip.mp4", "http://example.com/videos/list/clip.mp4"},
        {"../other/", "http://example.com/videos/other/"},
        {"/root.m3u8", "http://example.com/root.m3u8"},
        {"?p=3", "http://example.com/videos/list/page.html?p=3"},
        {"#bottom", "http://example.com/videos/list/page.html?p=2#bottom"},
        {"//cdn.example.net/seg1.ts", "http://cdn.example.net/seg1.ts"},
        {"https://other.example.org/x?y", "https://other.example.org/x?y"},
        {"", "http://example.com/videos/list/page.html?p=2"},
    };
    for (const auto& [reference, expected] : cases) {
        auto url = URL::fromString(reference, base);
        ASSERT_TRUE(url) << reference;
        EXPECT_EQ(url->absoluteString(), expected) << reference;
    }
    for (const char* bad : {"a b.mp4", "%zz", "seg\xC3\xA9.ts", "http://example.com:99999/"}) {
        EXPECT_FALSE(URL::fromString(bad, base)) << bad;
    }
}

TEST(URLTest, ReferencesThatResolveToNoURLGiveNone) {
    // Dot segments that leave "//" at the start of a path without a host.
    const std::pair<const char*, const char*> cases[] = {
        {"https://media.example/show/list.m3u8", "t:/.//##"},
        {"https://media.example/show/list.m3u8", "t:/a/..//b#c#d"},
        {"h:/.//", "segment.m4s"},
        {"h:/.//", "./"},
    };
    for (const auto& [base, reference] : cases) {
        EXPECT_FALSE(URL::fromString(reference, parsed(base))) << base << " + " << reference;
    }
}

TEST(URLTest, QueryItemsKeepOrderAndDecodeEscapesButNotPlus) {
    const URL url = parsed(
        "lumora://ZROpenLink?url=https%3A%2F%2Fexample.com%2Fwatch%3Fv%3D1%26t%3D2&version=1.2&flag&empty=&&"
        "sum=1+2%2B3&url=second&%E2%82%AC=%E2%82%AC&raw=%FF&eq=a=b");
    const std::vector<URL::QueryItem> expected = {
        {"url", "https://example.com/watch?v=1&t=2"},
        {"version", "1.2"},
        {"flag", std::nullopt},
        {"empty", ""},
        {"sum", "1+2+3"},
        {"url", "second"},
        {"€", "€"},
        {"raw", "%FF"},  // an escape that is not UTF-8 is left as written
        {"eq", "a=b"},
    };
    EXPECT_EQ(url.queryItems(), expected);
    EXPECT_TRUE(parsed("http://example.com/").queryItems().empty());
    EXPECT_TRUE(parsed("http://example.com/?").queryItems().empty());
    EXPECT_TRUE(parsed("http://example.com/#a=b").queryItems().empty());
}

TEST(URLTest, QueryDictionaryLetsTheLastRepeatWin) {
    const std::map<std::string, std::string> expected = {
        {"action", "open_in_uge"},
        {"url", "https://example.com/v?id=7"},
        {"flag", ""},
        {"plus", "a+b"},
        {"bad", "%zz"},  // a broken escape stays as written
    };
    EXPECT_EQ(
        urlQueryDictionary("url=first&action=open_in_uge&flag&plus=a+b&bad=%zz&url=https%3A%2F%2Fexample.com"
                           "%2Fv%3Fid%3D7"),
        expected);
    EXPECT_TRUE(urlQueryDictionary("").empty());
    // Order of parameters does not matter to callers comparing dictionaries.
    EXPECT_EQ(urlQueryDictionary("a=1&b=2"), urlQueryDictionary("b=2&a=1"));
}

TEST(URLTest, QueryStringRoundTripsThroughTheDictionary) {
    const std::map<std::string, std::string> fields = {
        {"email", "someone+tag@example.com"},
        {"message", "Fails on 1/2 & 3=4 ?#%\n\xE2\x82\xAC"},
        {"url", "https://example.com/watch?v=1&t=2"},
        {"empty", ""},
    };
    const std::string query = urlQueryString(fields);
    EXPECT_EQ(urlQueryDictionary(query), fields);
    EXPECT_EQ(
        query.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%&="),
        std::string::npos)
        << query;
    EXPECT_EQ(urlQueryString({{"a b", "x+y"}}), "a%20b=x%2By");
    EXPECT_EQ(urlQueryString({}), "");
}

TEST(URLTest, PathEditsKeepTheRestOfTheURL) {
    const std::tuple<const char*, URL (*)(const URL&), const char*> cases[] = {
        {"http://example.com/a/b/file.mp4?x=1#f", [](const URL& u) { return u.deletingLastPathComponent(); },
         "http://example.com/a/b/?x=1#f"},
        {"http://example.com/a/b/", [](const URL& u) { return u.deletingLastPathComponent(); },
         "http://example.com/a/"},
        {"http://example.com/a", [](const URL& u) { return u.deletingLastPathComponent(); },
         "http://example.com/"},
        {"http://example.com/", [](const URL& u) { return u.deletingLastPathComponent(); },
         "http://example.com/"},
        {"http://example.com", [](const URL& u) { return u.deletingLastPathComponent(); },
         "http://example.com/"},
        {"file:///Users/me/Movies/clip.mp4", [](const URL& u) { return u.deletingLastPathComponent(); },
         "file:///Users/me/Movies/"},
        {"http://example.com/a/clip.tar.gz?x", [](const URL& u) { return u.deletingPathExtension(); },
         "http://example.com/a/clip.tar?x"},
        {"http://example.com/a/.hidden", [](const URL& u) { return u.deletingPathExtension(); },
         "http://example.com/a/.hidden"},
        {"http://example.com/a.b/clip", [](const URL& u) { return u.deletingPathExtension(); },
         "http://example.com/a.b/clip"},
        {"http://example.com/dir.d/", [](const URL& u) { return u.deletingPathExtension(); },
         "http://example.com/dir/"},
        {"http://example.com/a?q=1", [](const URL& u) { return u.appendingPathComponent("My Clip #1?.mp4"); },
         "http://example.com/a/My%20Clip%20%231%3F.mp4?q=1"},
        {"http://example.com/a/", [](const URL& u) { return u.appendingPathComponent("b/c"); },
         "http://example.com/a/b/c"},
        {"http://example.com", [](const URL& u) { return u.appendingPathComponent("/b"); },
         "http://example.com/b"},
        {"file:///tmp/", [](const URL& u) { return u.appendingPathComponent("Lumora Extension", true); },
         "file:///tmp/Lumora%20Extension/"},
        {"file:///tmp", [](const URL& u) { return u.appendingPathComponent("100%\xC3\xA9"); },
         "file:///tmp/100%25%C3%A9"},
        {"file:///",
         [](const URL& u) {
             return u.appendingPathComponents({"a", "b c", "d.mp4"});
         },
         "file:///a/b%20c/d.mp4"},
        {"http://example.com/clip?x#y", [](const URL& u) { return u.appendingPathExtension("mp4"); },
         "http://example.com/clip.mp4?x#y"},
        {"file:///tmp/dir/", [](const URL& u) { return u.appendingPathExtension("d"); },
         "file:///tmp/dir.d/"},
        {"http://example.com/", [](const URL& u) { return u.appendingPathExtension("mp4"); },
         "http://example.com/"},
        {"http://example.com/a", [](const URL& u) { return u.appendingPathExtension("m p/4"); },
         "http://example.com/a.m%20p%2F4"},
    };
    for (const auto& [text, edit, expected] : cases) {
        EXPECT_EQ(edit(parsed(text)).absoluteString(), expected) << text;
    }
}

TEST(URLTest, FileURLsRoundTripLocalPaths) {
    const std::filesystem::path paths[] = {
        "/tmp/plain.mp4",
        "/tmp/with space/Größe #1?.mp4",
        "/tmp/100% [done]/a&b=c;d",
        "/tmp/\xFF\xFEnot-utf8",
        "/",
    };
    for (const auto& path : paths) {
        const URL url = URL::fileURL(path);
        EXPECT_TRUE(url.isFileURL()) << url;
        EXPECT_EQ(url.fileSystemPath(), path) << url;
        auto reparsed = URL::fromString(url.absoluteString());
        ASSERT_TRUE(reparsed) << url;
        EXPECT_EQ(*reparsed, url);
    }
    EXPECT_EQ(URL::fileURL("/tmp/with space/x.mp4").absoluteString(), "file:///tmp/with%20space/x.mp4");
    EXPECT_EQ(URL::fileURL("/tmp/folder", true).absoluteString(), "file:///tmp/folder/");
    EXPECT_EQ(URL::fileURL("/tmp/folder", true).fileSystemPath(), "/tmp/folder");
    EXPECT_EQ(URL::fileURL("/tmp/folder/", true).absoluteString(), "file:///tmp/folder/");
}

TEST(URLTest, RelativeFilePathsStartAtTheCurrentFolder) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(testkit::TemporaryHome::root());
    const URL url = URL::fileURL("downloads/clip.mp4");
    std::filesystem::current_path(previous);
    EXPECT_EQ(url.fileSystemPath(), testkit::TemporaryHome::root() / "downloads/clip.mp4");
}

TEST(URLTest, OnlyLocalFileURLsHaveAFileSystemPath) {
    EXPECT_EQ(parsed("FILE:///tmp/x").fileSystemPath(), "/tmp/x");
    EXPECT_TRUE(parsed("FILE:///tmp/x").isFileURL());
    EXPECT_EQ(parsed("file://localhost/tmp/x").fileSystemPath(), "/tmp/x");
    const char* noPath[] = {
        "http://example.com/tmp/x",
        "file://fileserver/etc/passwd",  // another machine's file
        "file:///tmp/a%00b",             // a NUL would cut the path short
        "file:relative/path",
    };
    for (const char* text : noPath) {
        EXPECT_TRUE(parsed(text).fileSystemPath().empty()) << text;
    }
    EXPECT_FALSE(parsed("http://example.com/").isFileURL());
    EXPECT_FALSE(parsed("filex:///tmp").isFileURL());
}

TEST(URLTest, URLsAreValuesThatServeAsKeys) {
    const URL a = parsed("http://example.com/a");
    const URL b = parsed("http://example.com/b");
    EXPECT_EQ(a, parsed("http://example.com/a"));
    EXPECT_NE(a, parsed("http://example.com/a/"));  // different texts, as in Foundation
    EXPECT_NE(a, parsed("HTTP://example.com/a"));
    EXPECT_LT(a, b);

    std::map<URL, int> ordered = {{b, 2}, {a, 1}};
    EXPECT_EQ(ordered.begin()->first, a);
    std::unordered_map<URL, int> hashed;
    hashed[a] = 1;
    hashed[parsed("http://example.com/a")] += 10;
    hashed[b] = 2;
    EXPECT_EQ(hashed.size(), 2u);
    EXPECT_EQ(hashed.at(a), 11);
    EXPECT_EQ(std::hash<URL>()(a), std::hash<URL>()(parsed("http://example.com/a")));
}

TEST(URLTest, PercentEncodingFollowsEachAllowedSet) {
    const std::string text = "a-._~ !\"#$%&'()*+,/:;<=>?@[\\]^`{|}\xC3\xA9";
    const std::pair<URLAllowedCharacters, const char*> cases[] = {
        {URLAllowedCharacters::query, "a-._~%20!%22%23$%25&'()*+,/:;%3C=%3E?@%5B%5C%5D%5E%60%7B%7C%7D%C3%A9"},
        {URLAllowedCharacters::queryValue,
         "a-._~%20%21%22%23%24%25%26%27%28%29%2A%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D%C3%"
         "A9"},
        {URLAllowedCharacters::pathSegment,
         "a-._~%20!%22%23$%25&'()*+,%2F:%3B%3C=%3E%3F@%5B%5C%5D%5E%60%7B%7C%7D%C3%A9"},
        {URLAllowedCharacters::host,
         "a-._~%20!%22%23$%25&'()*+,%2F:;%3C=%3E%3F%40[%5C]%5E%60%7B%7C%7D%C3%A9"},
    };
    for (const auto& [allowed, expected] : cases) {
        const std::string encoded = addingPercentEncoding(text, allowed);
        EXPECT_EQ(encoded, expected);
        EXPECT_EQ(removingPercentEncoding(encoded), text);
    }
    // The share extension's hand-off: the page's own query stays readable.
    EXPECT_EQ("lumora://ZROpenURL?url=" +
                  addingPercentEncoding("https://example.com/watch?v=1&t=2#c", URLAllowedCharacters::query),
              "lumora://ZROpenURL?url=https://example.com/watch?v=1&t=2%23c");
}

TEST(URLTest, RemovingPercentEncodingRefusesBrokenText) {
    EXPECT_EQ(removingPercentEncoding("a%20b%2fc%E2%82%AC+"), "a b/c€+");
    EXPECT_EQ(removingPercentEncoding(""), "");
    EXPECT_EQ(removingPercentEncoding("no escapes"), "no escapes");
    for (const char* bad : {"%", "%4", "100%", "%zz", "%4g", "%FF", "%C3", "%C3%28"}) {
        EXPECT_FALSE(removingPercentEncoding(bad)) << bad;
    }
}

TEST(URLTest, FixingUpEscapesOnlyWhatKeepsTypedTextFromParsing) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://example.com/watch?v=1", "http://example.com/watch?v=1"},
        {"http://例え.jp/パス?q=ü", "http://%E4%BE%8B%E3%81%88.jp/%E3%83%91%E3%82%B9?q=%C3%BC"},
        {"http://example.com/my video.mp4", "http://example.com/my%20video.mp4"},
        {"http://example.com/a%20b%zz/100%", "http://example.com/a%20b%25zz/100%25"},
        {"http://example.com/%C3%A9", "http://example.com/%C3%A9"},
        {"//example.com/x", "//example.com/x"},
        {"", ""},
    };
    for (const auto& [typed, expected] : cases) {
        const std::string fixed = URL::fixedUpURLStringByEscapingNonASCIICharacters(typed);
        EXPECT_EQ(fixed, expected) << typed;
        if (typed.rfind("http:", 0) == 0) {
            EXPECT_TRUE(URL::fromString(fixed)) << fixed;
        }
    }
}

}  // namespace
