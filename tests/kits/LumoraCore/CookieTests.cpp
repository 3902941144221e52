/*
 * Checks which cookies go with a request, how an importer's store changes as cookies are imported,
 * and that a download sends them without logging them. The first three tests work on cookies or on
 * an importer of their own, with no server behind them. The last goes through the process-wide
 * importer, a controller and a local server, and then reads the queue file and the captured log.
 * Because that importer outlives a test, its fixture empties it both before and after.
 */
#include "EngineTestSupport.h"
#include "PostprocessingTestSupport.h"

#include "LumoraCore/CookieImporter.h"
#include "LumoraCore/HTTPDirectDownloader.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "ZRCore/ZRLog.h"
#include "testkit/TestServer.h"

#include <sys/stat.h>

using namespace enginetest;
using Cookie = CookieImporter::Cookie;
using Clock = std::chrono::system_clock;

namespace {

// Builds a cookie from the parts that decide matching. It is host-only unless told otherwise, so a
// cookie meant for subdomains has to pass false. The value is fixed, which is why the headers
// expected below read like b=v; a=v.
Cookie cookie(std::string name, std::string domain, bool hostOnly = true, std::string path = "/") {
    Cookie result;
    result.name = std::move(name);
    result.value = "v";
    result.domain = std::move(domain);
    result.hostOnly = hostOnly;
    result.path = std::move(path);
    return result;
}

struct MatchCase {
    Cookie cookie;
    const char* link;
    bool matches;
};

TEST(CookieImporterTest, CookiesGoWhereTheBrowserWouldSendThem) {
    Cookie secure = cookie("s", "example.com");
    secure.secure = true;
    Cookie expired = cookie("e", "example.com");
    expired.expires = Clock::now() - std::chrono::seconds(1);
    Cookie lasting = cookie("l", "example.com");
    lasting.expires = Clock::now() + std::chrono::hours(1);
    const MatchCase cases[] = {
        {cookie("d", "example.com", false), "http://example.com/", true},
        {cookie("d", "example.com", false), "https://www.example.com/a", true},
        {cookie("d", "example.com", false), "http://WWW.Example.COM/", true},
        {cookie("d", "example.com", false), "http://badexample.com/", false},
        {cookie("d", "example.com", false), "http://example.com.evil.org/", false},
        {cookie("h", "example.com"), "http://example.com/x", true},
        {cookie("h", "example.com"), "http://www.example.com/", false},
        {cookie("p", "example.com", true, "/docs"), "http://example.com/docs", true},
        {cookie("p", "example.com", true, "/docs"), "http://example.com/docs/a?q=1", true},
        {cookie("p", "example.com", true, "/docs"), "http://example.com/docsx", false},
        {cookie("p", "example.com", true, "/docs"), "http://example.com/", false},
        {cookie("p", "example.com", true, "/docs/"), "http://example.com/docs/a", true},
        {cookie("p", "example.com", true, "/docs/"), "http://example.com/docs", false},
        {secure, "https://example.com/", true},
        {secure, "http://example.com/", false},
        {expired, "http://example.com/", false},
        {lasting, "http://example.com/", true},
        {cookie("ip", "2.3.4", false), "http://1.2.3.4/", false},
        {cookie("ip", "127.0.0.1"), "http://127.0.0.1:8080/a", true},
        {cookie("d", "example.com", false), "ftp://example.com/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.cookie.matches(url(c.link)), c.matches)
            << c.cookie.name << " " << c.cookie.domain << c.cookie.path << " for " << c.link;
    }
}

TEST(CookieImporterTest, ImportsReplaceRemoveAndOrderTheCookies) {
    CookieImporter importer;
    Cookie root = cookie("a", ".Example.com", false);
    Cookie deep = cookie("b", "example.com", true, "/x/y");
    Cookie unsafe = cookie("c", "example.com");
    // A semicolon ends a pair in the Cookie header, so this value would smuggle in a second cookie
    // named admin.
    unsafe.value = "1; admin=1";
    Cookie broken = cookie("d", "example.com");
    // A line break in a value would end the Cookie header and start another one.
    broken.value = "line\r\nX-Injected: 1";
    // Six cookies go in and two stay: the two bad values are refused, and so are the cookies
    // without a name or without a domain.
    importer.importCookies({root, deep, unsafe, broken, cookie("", "example.com"), cookie("e", "")});
    EXPECT_EQ(importer.count(), 2u);
    EXPECT_EQ(importer.cookieHeader(url("http://example.com/x/y/z")), "b=v; a=v") << "longer paths first";

    // Without the dot and in lower case the domain still names the stored cookie, so the import
    // replaces its value and the count stays at two.
    root.domain = "example.com";
    root.value = "new";
    importer.importCookies({root});
    EXPECT_EQ(importer.count(), 2u);
    // Cookie b stays behind here, being host-only for example.com and bound to /x/y.
    EXPECT_EQ(importer.cookieHeader(url("http://www.example.com/")), "a=new");

    deep.expires = Clock::now() - std::chrono::hours(1);
    importer.importCookies({deep});
    EXPECT_EQ(importer.count(), 1u) << "an expired cookie removes the one it names";

    // The second argument is the header the request already has. The stored a=new gives way to
    // a=mine, and z=1 is kept although the importer knows nothing of it.
    EXPECT_EQ(importer.cookieHeader(url("http://example.com/"), std::string("a=mine; z=1")), "a=mine; z=1")
        << "the request's own cookies win";
    EXPECT_EQ(importer.cookieHeader(url("http://other.example/"), std::string("z=1")), "z=1");
    // With no stored match and no header of the request's own, the result is no header at all
    // rather than an empty one.
    EXPECT_FALSE(importer.cookieHeader(url("http://other.example/")));
    importer.removeAllCookies();
    EXPECT_EQ(importer.count(), 0u);
}

// As the browser's cookie manager lists them: a leading dot makes a domain cookie.
TEST(CookieImporterTest, ListedCookiesKeepTheirDomainKind) {
    using Cookie = CookieImporter::Cookie;
    // fromListed takes the expiry as whole seconds since the epoch; std::nullopt stands for a
    // cookie without one.
    const auto inAnHour = std::chrono::duration_cast<std::chrono::seconds>(
                              (Clock::now() + std::chrono::hours(1)).time_since_epoch())
                              .count();
    CookieImporter importer;
    importer.importCookies(
        {Cookie::fromListed("sid", "1", ".Example.com", "/app", false, false, std::nullopt),
         Cookie::fromListed("host", "2", "www.example.com", "", true, true, inAnHour)});

    // The checks below go by index: sid with /app comes before host with the root path.
    const auto cookies = importer.cookies(url("https://www.example.com/app/page"));
    ASSERT_EQ(cookies.size(), 2u);
    EXPECT_EQ(cookies[0].name, "sid");
    EXPECT_FALSE(cookies[0].hostOnly);
    EXPECT_EQ(cookies[0].domain, "example.com");
    EXPECT_FALSE(cookies[0].expires);
    EXPECT_TRUE(cookies[1].hostOnly);
    EXPECT_TRUE(cookies[1].secure);
    EXPECT_TRUE(cookies[1].httpOnly);
    EXPECT_EQ(cookies[1].path, "/") << "no path is the root";
    ASSERT_TRUE(cookies[1].expires);
    // Fifty minutes instead of the full hour leaves room for the cut to whole seconds and for the
    // time the test takes.
    EXPECT_GT(*cookies[1].expires, Clock::now() + std::chrono::minutes(50));
    EXPECT_EQ(importer.cookieHeader(url("http://example.com/app")), "sid=1");
}

// A download carries the browser's cookies for its link, keeps them in the
// user-only queue file, and no log line ever shows one.
class CookieNet : public ControllerTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        CookieImporter::shared().removeAllCookies();
        makeController();
    }
    // The controller goes first, so its downloads are released before the cookies and the base
    // fixture's state are taken away.
    void TearDown() override {
        controller.reset();
        CookieImporter::shared().removeAllCookies();
        ControllerTest::TearDown();
    }

    testkit::TestServer server;
};

TEST_F(CookieNet, DownloadsSendTheMatchingCookiesAndNeverLogThem) {
    posttest::LogCapture log;
    ZRDebugLogging::enabled = true;
    // Each of the four values contains s3cr3t, so one search of the log covers them all. Only this
    // one fits the link: the others need https, another path, or a value without a semicolon.
    Cookie session = cookie("sid", "127.0.0.1");
    session.value = "s3cr3t-session";
    Cookie secure = cookie("secure", "127.0.0.1");
    secure.value = "s3cr3t-secure";
    secure.secure = true;
    Cookie elsewhere = cookie("other", "127.0.0.1", true, "/elsewhere");
    elsewhere.value = "s3cr3t-other";
    Cookie unusable = cookie("bad", "127.0.0.1");
    unusable.value = "s3cr3t-unusable;x";
    CookieImporter::shared().importCookies({session, secure, elsewhere, unusable});

    server.servePattern("/media/file.mp4", 5000);
    controller->processLinks({url(server.url("/media/file.mp4"))});
    auto finished = [&] {
        const auto all = controller->downloaders();
        return all.size() == 1 && all.front()->state() == ZRDownloader::State::finished;
    };
    ASSERT_TRUE(waitFor(finished));
    ZRDebugLogging::enabled = false;
    const auto download = controller->downloaders().front();
    ASSERT_FALSE(download->error()) << download->error()->description();

    const auto requests = server.requests("/media/file.mp4");
    // Without a request the loop below would check nothing and still pass.
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Cookie"), "sid=s3cr3t-session") << request.method;
    }

    ASSERT_TRUE(controller->saveUnfinishedDownloads());
    const auto queueFile = controller->configuration().queueFile;
    // The cookie has to be in the file, or the check of its mode would protect nothing.
    EXPECT_NE(testkit::readFile(queueFile).find("s3cr3t-session"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(queueFile.c_str(), &info), 0);
    // The mask drops the file type from the mode and leaves the permission bits; 0600 is read and
    // write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600);

    // An empty capture would satisfy the next check without proving anything.
    EXPECT_FALSE(log.messages().empty());
    EXPECT_FALSE(log.contains("s3cr3t"));
}

}  // namespace
