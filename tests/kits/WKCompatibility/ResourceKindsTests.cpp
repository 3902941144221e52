/*
 * Checks how WKResourceKinds sorts a load by its request headers, MIME type and main-resource
 * flag, and how it reads the Referer header to tell which document a request came from. A table of
 * cases feeds one parameterised test for the kinds, while the Referer rules have tests of their
 * own that compare against a fixed page URL. The last test checks the text a WKNavigationAction
 * gives of itself.
 */
#include <gtest/gtest.h>

#include "WKCompatibility/WKResourceKinds.h"
#include "WKCompatibility/WKWebView.h"

namespace {

using Type = WKCompatibilityResourceType;

// Adds the fields one by one in the order given, so that a case can spell its headers as a braced
// list.
ZRHTTPHeaders headers(std::vector<std::pair<std::string, std::string>> fields) {
    ZRHTTPHeaders made;
    for (auto& [name, value] : fields) {
        made.add(name, value);
    }
    return made;
}

// Only for text that parses, because the result is dereferenced unchecked.
URL url(const char* text) {
    return *URL::fromString(text);
}

// One row of the table. The name also becomes the test's name, so it must be unique and made of
// letters, digits or underscores.
struct KindCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> requestHeaders;
    const char* mimeType;
    bool isMainResource;
    Type expected;
};

class ResourceKindsTest : public ::testing::TestWithParam<KindCase> {};

// The two rules that matter downstream: beacon, ping, stylesheet and font are
// skipped (1, 6, 9, 11), a frame's document takes its parent (3).
TEST_P(ResourceKindsTest, KindFromWhatWebKitGTKGives) {
    const KindCase& c = GetParam();
    WKResourceKinds::Load load{headers(c.requestHeaders), "GET", c.mimeType, c.isMainResource};
    EXPECT_EQ(WKResourceKinds::resourceType(load), c.expected);
}

// The rows show which input decides. An Accept that begins with text/css wins over the type
// text/plain, and "Text/CSS" matches whatever its case. The Ping-To and Ping-From headers make a
// ping, while the type text/ping alone makes a beacon. An HTML document is a frame once it is not
// the main resource, and a playlist type counts as other, not as media.
INSTANTIATE_TEST_SUITE_P(
    Loads, ResourceKindsTest,
    ::testing::Values(
        KindCase{
            "page", {{"Accept", "text/html,application/xhtml+xml,*/*"}}, "text/html", true, Type::document},
        KindCase{"frame",
                 {{"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"}},
                 "text/html",
                 false,
                 Type::frame},
        KindCase{
            "stylesheetByAccept", {{"Accept", "text/css,*/*;q=0.1"}}, "text/plain", false, Type::stylesheet},
        KindCase{"stylesheetByType", {{"Accept", "*/*"}}, "Text/CSS", false, Type::stylesheet},
        KindCase{"woff2", {{"Accept", "*/*"}}, "font/woff2", false, Type::font},
        KindCase{"oldFontType", {}, "application/x-font-ttf", false, Type::font},
        KindCase{"embeddedOpenType", {}, "application/vnd.ms-fontobject", false, Type::font},
        KindCase{
            "ping", {{"Ping-To", "http://host/"}, {"Ping-From", "http://host/page"}}, "", false, Type::ping},
        KindCase{"pingBody", {}, "text/ping", false, Type::beacon},
        KindCase{"image", {{"Accept", "image/webp,*/*"}}, "image/png", false, Type::image},
        KindCase{"media", {{"Accept", "*/*"}}, "video/mp4", false, Type::media},
        KindCase{"playlist", {{"Accept", "*/*"}}, "application/vnd.apple.mpegurl", false, Type::other},
        KindCase{"untyped", {}, "", false, Type::other}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResourceKindsFrames, TheRequestingDocumentIsTheReferer) {
    const auto page = url("http://127.0.0.1:8000/watch?v=1");
    EXPECT_EQ(
        WKResourceKinds::requestingDocument(headers({{"Referer", "http://127.0.0.1:8000/inner"}}), page),
        url("http://127.0.0.1:8000/inner"));
    // A missing Referer and one that does not parse give the same answer, no document.
    EXPECT_EQ(WKResourceKinds::requestingDocument(headers({}), page), std::nullopt);
    EXPECT_EQ(WKResourceKinds::requestingDocument(headers({{"Referer", "not a url"}}), page), std::nullopt);
    // What a cross-origin referrer policy leaves of the page stands for the page.
    EXPECT_EQ(WKResourceKinds::requestingDocument(headers({{"Referer", "http://127.0.0.1:8000/"}}), page),
              page);
    // A bare origin stands for the page only when it is the page's own; another site's root is
    // returned as it is.
    EXPECT_EQ(WKResourceKinds::requestingDocument(headers({{"Referer", "http://other.example/"}}), page),
              url("http://other.example/"));
}

TEST(ResourceKindsFrames, ANavigationStartsFromTheMainFrameUnlessASubFrameRefersToIt) {
    // The page carries a fragment and the matching Referer below does not, so the comparison has
    // to leave "#top" out.
    const auto page = url("http://127.0.0.1:8000/links#top");
    EXPECT_TRUE(WKResourceKinds::startsFromMainFrame(headers({}), page)) << "typed addresses, scripts";
    EXPECT_TRUE(
        WKResourceKinds::startsFromMainFrame(headers({{"Referer", "http://127.0.0.1:8000/links"}}), page));
    EXPECT_FALSE(
        WKResourceKinds::startsFromMainFrame(headers({{"Referer", "http://127.0.0.1:8000/frame"}}), page));
    // With no page to compare against, even a Referer that names some other path counts as the
    // main frame.
    EXPECT_TRUE(WKResourceKinds::startsFromMainFrame(headers({{"Referer", "http://127.0.0.1:8000/x"}}),
                                                     std::nullopt));
}

TEST(WKNavigationActionDescription, LeavesOutQueryAndFragment) {
    WKNavigationAction action{WKURLRequest{url("https://host.example/watch?token=s3cret#t=1")}};
    action.navigationType = WKNavigationAction::NavigationType::linkActivated;
    EXPECT_EQ(action.description(), "<WKNavigationAction: linkActivated https://host.example/watch>");
    // The second address shows that a port stays in the text: only "?k=v" goes.
    action.request.url = url("http://127.0.0.1:8080/movie.mp4?k=v");
    EXPECT_EQ(action.description(), "<WKNavigationAction: linkActivated http://127.0.0.1:8080/movie.mp4>");
}

}  // namespace
