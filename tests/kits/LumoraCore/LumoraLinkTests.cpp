#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "LumoraCore/ZRLumoraLink.h"

namespace {

using Option = ZRDownloader::PostProcessingOption;

// A text that does not parse is recorded as a failure, but the test goes on with a fallback
// address, so callers always get a usable URL.
URL url(const std::string& text) {
    auto parsed = URL::fromString(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(*URL::fromString("http://invalid.invalid/"));
}

TEST(LumoraLinkTest, EachItemIsReadAsTheEngineReadsIt) {
    struct Case {
        const char* name;
        const char* url;
        // Compared with its capitals, so ZROpenLink has to come through without being lowercased
        // as hosts often are.
        const char* host;
        // In the optional fields nullopt means absent, which is not the same as an empty string:
        // "cookies=" has to give nullopt.
        std::optional<std::string> action;
        std::optional<std::string> link;
        std::optional<Option> postprocessing;
        std::optional<std::string> cookies;
    };
    // Repeated names follow two rules. A later url replaces the earlier one even when it is no
    // link, so "not a url" after a good address leaves none; an unknown postprocessing value is
    // passed over, so mp4 followed by x stays mp4.
    const Case cases[] = {
        {"the extension's envelope",
         "lumora://ZROpenLink?url=https%3A%2F%2Fv.example%2Fw%3Fa%3D1&postprocessing=mp4&cookies=s%3D1",
         "ZROpenLink", std::nullopt, "https://v.example/w?a=1", Option::mp4, "s=1"},
        {"audio", "lumora://ZROpenLink?url=https%3A%2F%2Fv.example%2F&postprocessing=audio", "ZROpenLink",
         std::nullopt, "https://v.example/", Option::audioOnly, std::nullopt},
        {"the converter", "lumora://ZROpenLink?url=https%3A%2F%2Fv.example%2F&postprocessing=morvane",
         "ZROpenLink", std::nullopt, "https://v.example/", Option::morvane, std::nullopt},
        {"no custom script", "lumora://ZROpenLink?url=https%3A%2F%2Fv.example%2F&postprocessing=custom",
         "ZROpenLink", std::nullopt, "https://v.example/", std::nullopt, std::nullopt},
        {"an unknown choice keeps the one before",
         "lumora://ZROpenLink?url=https%3A%2F%2Fv.example%2F&postprocessing=mp4&postprocessing=x",
         "ZROpenLink", std::nullopt, "https://v.example/", Option::mp4, std::nullopt},
        {"empty cookies are none", "lumora://ZROpenLink?url=https%3A%2F%2Fv.example%2F&cookies=",
         "ZROpenLink", std::nullopt, "https://v.example/", std::nullopt, std::nullopt},
        {"the older host carries only its link",
         "lumora://ZROpenURL?url=https%3A%2F%2Fv.example%2F&postprocessing=audio&cookies=s%3D1", "ZROpenURL",
         std::nullopt, "https://v.example/", std::nullopt, std::nullopt},
        {"trimmed, non-ASCII escaped", "lumora://ZROpenURL?url=%20https%3A%2F%2Fv.example%2Fvid%C3%A9o%0A",
         "ZROpenURL", std::nullopt, "https://v.example/vid%C3%A9o", std::nullopt, std::nullopt},
        {"the last link counts",
         "lumora://ZROpenURL?url=https%3A%2F%2Fa.example%2F&url=https%3A%2F%2Fb.example%2F", "ZROpenURL",
         std::nullopt, "https://b.example/", std::nullopt, std::nullopt},
        {"a last link that is none", "lumora://ZROpenURL?url=https%3A%2F%2Fa.example%2F&url=not%20a%20url",
         "ZROpenURL", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"a name without value is no link", "lumora://ZROpenURL?url", "ZROpenURL", std::nullopt, std::nullopt,
         std::nullopt, std::nullopt},
        {"the extraction browser", "lumora://x?action=open_in_uge&url=http%3A%2F%2F127.0.0.1%3A9%2Fwatch",
         "x", "open_in_uge", "http://127.0.0.1:9/watch", std::nullopt, std::nullopt},
        {"other schemes are kept for the caller to refuse",
         "lumora://x?action=open_in_uge&url=file%3A%2F%2F%2Fetc%2Fpasswd", "x", "open_in_uge",
         "file:///etc/passwd", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = ZRLumoraLink::parse(url(c.url));
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->host, c.host);
        EXPECT_EQ(parsed->action, c.action);
        // Turned into optional text so that a missing link compares equal to nullopt.
        EXPECT_EQ(parsed->link ? std::optional(parsed->link->absoluteString()) : std::nullopt, c.link);
        EXPECT_EQ(parsed->postprocessing, c.postprocessing);
        EXPECT_EQ(parsed->cookies, c.cookies);
    }
}

TEST(LumoraLinkTest, WhatItAsksFor) {
    EXPECT_FALSE(ZRLumoraLink::parse(url("https://v.example/?url=https%3A%2F%2Fa.example%2F")));
    // Shares its first letters with the accepted scheme, so a mere prefix comparison would let it
    // through.
    EXPECT_FALSE(ZRLumoraLink::parse(url("lumora-support://report")));
    // The answer follows the host, not the link: this one carries no url and still says yes, while
    // host x with a url says no. A caller has to check the link separately.
    EXPECT_TRUE(ZRLumoraLink::parse(url("lumora://ZROpenLink"))->namesDownload());
    EXPECT_TRUE(ZRLumoraLink::parse(url("lumora://ZROpenURL"))->namesDownload());
    EXPECT_FALSE(ZRLumoraLink::parse(url("lumora://x?url=https%3A%2F%2Fa.example%2F"))->namesDownload());
    EXPECT_TRUE(ZRLumoraLink::parse(url("lumora://x?action=open_in_uge"))->opensInUserGuidedExtraction());
    EXPECT_FALSE(ZRLumoraLink::parse(url("lumora://x?action=other"))->opensInUserGuidedExtraction());
    EXPECT_FALSE(ZRLumoraLink::parse(url("lumora://x?action"))->opensInUserGuidedExtraction());
}

}  // namespace
