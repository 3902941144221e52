#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ZRCoreUI/ZRURLHandler.h"

namespace {

class CollectingHandler : public ZRURLHandler {
public:
    void handlerShouldProcessURL(const std::string& url) override { urls.push_back(url); }
    std::vector<std::string> urls;
};

TEST(ZRURLHandlerRegistryTest, RoutesByTheSchemeWithoutRegardToCase) {
    CollectingHandler lumora;
    CollectingHandler other;
    auto& registry = ZRURLHandlerRegistry::shared();
    registry.registerHandler(lumora, {"lumora", "Lumora-Support"});
    registry.registerHandler(other, {"magnet"});

    struct Case {
        std::string url;
        ZRURLHandler* expected;
    };
    const Case cases[] = {
        {"lumora://ZROpenURL?url=https%3A%2F%2Fexample.com", &lumora},
        {"LUMORA://x", &lumora},
        {"lumora-support://report", &lumora},
        {"magnet:?xt=urn:btih:abc", &other},
        {"file:///home/user/links.csv", nullptr},
        {"https://example.com/watch", nullptr},
        {"lumora-other://x", nullptr},
        {"no scheme here", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(registry.handlerForURL(c.url), c.expected) << c.url;
        EXPECT_EQ(registry.dispatchURL(c.url), c.expected != nullptr) << c.url;
    }
    EXPECT_EQ(lumora.urls, (std::vector<std::string>{"lumora://ZROpenURL?url=https%3A%2F%2Fexample.com",
                                                     "LUMORA://x", "lumora-support://report"}))
        << "URLs reach the handler unchanged";
    EXPECT_EQ(other.urls, std::vector<std::string>{"magnet:?xt=urn:btih:abc"});
    registry.unregisterHandler(lumora);
    registry.unregisterHandler(other);
    EXPECT_EQ(registry.handlerForScheme("lumora"), nullptr);
}

TEST(ZRURLHandlerRegistryTest, ASchemeMovesToItsNewHandlerAndAGoneHandlerLeaves) {
    auto& registry = ZRURLHandlerRegistry::shared();
    CollectingHandler first;
    registry.registerHandler(first, {"lumora", "lumora-support"});
    {
        auto second = std::make_unique<CollectingHandler>();
        registry.registerHandler(*second, {"lumora"});
        EXPECT_EQ(registry.handlerForScheme("lumora"), second.get());
        EXPECT_EQ(registry.handlerForScheme("lumora-support"), &first);
    }
    EXPECT_EQ(registry.handlerForScheme("lumora"), nullptr) << "destroyed handlers are never called";
    EXPECT_FALSE(registry.dispatchURL("lumora://x"));
    EXPECT_EQ(registry.handlerForScheme("lumora-support"), &first);
    registry.unregisterHandler(first);
}

TEST(ZRURLHandlerRegistryTest, SchemeOfURL) {
    const std::pair<const char*, const char*> cases[] = {
        {"lumora://x", "lumora"},
        {"LUMORA-Support://report", "lumora-support"},
        {"svn+ssh://host/repo", "svn+ssh"},
        {"mailto:someone@example.com", "mailto"},
        {"/home/user/file.csv", ""},
        {"1abc://x", ""},
        {"://x", ""},
        {"", ""},
    };
    for (const auto& [url, scheme] : cases) {
        EXPECT_EQ(ZRURLHandlerRegistry::schemeOfURL(url), scheme) << url;
    }
}

TEST(ZRURLHandlerRegistryTest, URLsForTheLogKeepNoSecrets) {
    const std::pair<const char*, const char*> cases[] = {
        {"lumora://x", "lumora://x"},
        {"lumora://ZROpenLink?url=https%3A%2F%2Fexample.com%2Fv&version=1.2&cookies=SID%3Dabc",
         "lumora://ZROpenLink?url=https%3A%2F%2Fexample.com%2Fv&version=1.2&cookies=<redacted>"},
        {"https://user:pa55@example.com/path?token=t0k&x=1#frag",
         "https://<redacted>@example.com/path?token=<redacted>&x=1#frag"},
        {"https://example.com/?Password=a&AUTH_key=b&plain",
         "https://example.com/?Password=<redacted>&AUTH_key=<redacted>&plain"},
        {"https://example.com/a@b", "https://example.com/a@b"},
        {"file:///home/user/links.csv", "file:///home/user/links.csv"},
    };
    for (const auto& [url, logged] : cases) {
        EXPECT_EQ(ZRRedactedURLForLog(url), logged) << url;
    }
}

}  // namespace
