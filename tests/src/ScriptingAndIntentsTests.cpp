/*
 * Calls the app's two D-Bus interfaces, one for scripting commands and one for download intents,
 * from a second connection on a private bus. The fixture registers them on the server's
 * connection; script() and intent() send a request through call() and unpack the reply into a
 * number, or a code with a message. The tests then look at the shared downloads queue and the
 * engine's recorded events, which tell a link queued at once from one handed to link processing.
 * The last two tests skip the bus and use the handler and the command directly.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ZRAppDelegate+Intents.h"
#include "ZRCore/FileUtilities.h"
#include "src/support/AppDelegateFixture.h"
#include "testkit/BusFixture.h"
#include "utils/apple_script/ZROpenAllURLsInTextCommand.h"
#include "utils/apple_script/ZRScriptingInterface.h"

namespace fs = std::filesystem;

namespace {

using Goal = apptest::ScriptedDownloader::Goal;
using State = ZRDownloader::State;
using Option = ZRDownloader::PostProcessingOption;

// The interfaces on a bus of the test's own, called from another connection
// as another program would call them.
class ScriptingAndIntentsUI : public apptest::AppDelegateUITest {
protected:
    // The base class comes first because the registration needs its delegate, and the bus must be
    // ready before its connection is wrapped.
    void SetUp() override {
        AppDelegateUITest::SetUp();
        ASSERT_TRUE(bus_.isReady());
        // Passing true makes the wrapper take a reference of its own, so releasing it does not use
        // up the one held by bus_.
        ASSERT_TRUE(delegate->registerScriptingProvider(Glib::wrap(bus_.server(), true)));
    }

    void TearDown() override {
        // Comes before the base class's teardown, while the delegate is still there to withdraw
        // its interfaces.
        delegate->unregisterScriptingProvider();
        AppDelegateUITest::TearDown();
    }

    using Reply = testkit::BusReply;

    // Returns through a reference because the ASSERT macros can only be used in functions
    // returning void. A D-Bus error is not fatal here: it leaves reply.value null and the callers
    // deal with it.
    void call(Reply& reply, const char* interface, const char* method, GVariant* parameters) {
        ASSERT_TRUE(bus_.call(reply, ZRAppDelegate::kServicesObjectPath, interface, method, parameters));
    }

    // A scripting command's number, or -100 on a D-Bus error.
    int script(const char* method, GVariant* parameters = nullptr) {
        Reply reply;
        call(reply, ZRScriptingInterface::kInterfaceName, method, parameters);
        EXPECT_TRUE(reply.value) << reply.error;
        // EXPECT_TRUE records the failure but carries on, so this return keeps a null variant away
        // from g_variant_get.
        if (!reply.value) {
            return -100;
        }
        gint32 result = 0;
        g_variant_get(reply.value, "(i)", &result);
        return result;
    }

    struct Answer {
        // Stays at -100 when the call ends in a D-Bus error, a number that no test expects as a
        // code.
        int code = -100;
        std::string message;
        std::string error;
    };
    Answer intent(const char* method, GVariant* parameters) {
        Reply reply;
        call(reply, ZRAppDelegate::DownloadURLsHandler::kInterfaceName, method, parameters);
        Answer answer;
        answer.error = reply.error;
        if (reply.value) {
            const gchar* message = nullptr;
            // With "&s" the text points into the reply's variant, so it is copied into the answer
            // before the reply goes out of scope.
            g_variant_get(reply.value, "(i&s)", &answer.code, &message);
            answer.message = message;
        }
        return answer;
    }
    static GVariant* urlsParameters(const std::vector<const char*>& urls, int postprocessing,
                                    const std::string& destination) {
        // Given its type up front so that an empty list is still a valid "as". g_variant_new then
        // consumes the builder, which needs no clearing, and returns a floating reference.
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        for (const char* url : urls) {
            g_variant_builder_add(&list, "s", url);
        }
        return g_variant_new("(asis)", &list, postprocessing, destination.c_str());
    }

    // Puts a downloader that is already in the wanted state into the shared queue and returns it,
    // so the test can watch its state change.
    std::shared_ptr<apptest::ScriptedDownloader> queued(const std::string& name, Goal goal) {
        auto downloader = apptest::ScriptedDownloader::inState("http://127.0.0.1:9/" + name, goal);
        ZRDownloadsController::shared().addDownloaders({downloader});
        return downloader;
    }

    // The first run of the main loop lets pending work start link processing, the wait sees it
    // through, and the second run delivers what it left behind. Reading the queue earlier could
    // miss links.
    std::vector<std::string> queuedURLs() {
        testkit::runMainLoopUntilIdle();
        apptest::waitFor([] { return !ZRDownloadsController::shared().isProcessingLinks(); });
        testkit::runMainLoopUntilIdle();
        std::vector<std::string> urls;
        for (const auto& downloader : queue()) {
            urls.push_back(downloader->url().absoluteString());
        }
        return urls;
    }

    // Tells the two routes apart: the event is recorded when links go to the engine, not when a
    // downloader is queued directly.
    bool engineProcessedLinks() const {
        return std::find(engine.events.begin(), engine.events.end(), "will process") != engine.events.end();
    }

    // Resolving symbolic links makes the result comparable with a path the app has resolved.
    // canonical() needs an existing path, so the folder is created first.
    static fs::path homeFolder(const std::string& name) {
        const fs::path folder = ZRFileUtilities::homeDirectory() / name;
        fs::create_directories(folder);
        return fs::canonical(folder);
    }

    testkit::BusPair bus_;
};

// ---- Scripting ----

TEST_F(ScriptingAndIntentsUI, StartAnswersForTheQueueAndStartsOnlyTheFirstWaitingDownload) {
    // Start answers -1 for an empty queue, 0 when something is running or nothing is waiting, and
    // 1 when it has started a download.
    EXPECT_EQ(script("Start"), -1) << "empty queue";

    auto running = queued("running.mp4", Goal::downloading);
    auto waiting = queued("waiting.mp4", Goal::ready);
    EXPECT_EQ(script("Start"), 0) << "something is in progress";
    EXPECT_EQ(waiting->state(), State::ready);

    // With nothing in progress any more, the next Start may act. The queue then holds one paused
    // and two ready downloads, and just the earlier ready one must start.
    running->pause();
    auto second = queued("second.mp4", Goal::ready);
    EXPECT_EQ(script("Start"), 1);
    EXPECT_EQ(waiting->state(), State::downloading);
    EXPECT_EQ(second->state(), State::ready);
    EXPECT_EQ(running->state(), State::paused) << "paused downloads are not resumed";
}

// The queue is not empty, so the answer is 0 and not -1, although there is nothing to start.
TEST_F(ScriptingAndIntentsUI, StartWithoutAWaitingDownloadAnswersZero) {
    auto paused = queued("paused.mp4", Goal::paused);
    EXPECT_EQ(script("Start"), 0);
    EXPECT_EQ(paused->state(), State::paused);
}

TEST_F(ScriptingAndIntentsUI, TheLinksOfATextGoToTheEngineInTheirOrder) {
    // Two links still give 1, so the answer is not a count. The comma and full stop after the
    // addresses must not become part of them, and b before a would expose sorting.
    EXPECT_EQ(script("OpenAllURLsInText",
                     g_variant_new("(s)", "First http://127.0.0.1:9/b.mp4, then http://127.0.0.1:9/a.mp4.")),
              1);
    EXPECT_EQ(queuedURLs(),
              (std::vector<std::string>{"http://127.0.0.1:9/b.mp4", "http://127.0.0.1:9/a.mp4"}));
}

TEST_F(ScriptingAndIntentsUI, ATextWithoutLinksAnswersZeroAndAsksNothing) {
    EXPECT_EQ(script("OpenAllURLsInText", g_variant_new("(s)", "no links at all")), 0);
    EXPECT_EQ(script("OpenAllURLsInText", g_variant_new("(s)", "")), 0);
    // queuedURLs() lets pending work finish first, so a link queued late would still be noticed.
    EXPECT_TRUE(queuedURLs().empty());
    EXPECT_TRUE(engine.events.empty());
}

TEST_F(ScriptingAndIntentsUI, BothInterfacesAreDescribedOnTheObject) {
    Reply reply;
    call(reply, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr);
    ASSERT_TRUE(reply.value) << reply.error;
    const gchar* xml = nullptr;
    g_variant_get(reply.value, "(&s)", &xml);
    const std::string text = xml;
    EXPECT_NE(text.find("com.quenbright.Lumora.Scripting"), std::string::npos);
    EXPECT_NE(text.find("OpenAllURLsInText"), std::string::npos);
    EXPECT_NE(text.find("com.quenbright.Lumora.Intents"), std::string::npos);
    EXPECT_NE(text.find("DownloadURLsInText"), std::string::npos);
}

// ---- Intents ----

TEST_F(ScriptingAndIntentsUI, URLsWithKnownDownloadersBecomeDownloadsAtOnce) {
    // Created beforehand, because a destination that does not exist is not used.
    const fs::path folder = homeFolder("Videos/Lumora");
    auto answer =
        intent("DownloadURLs",
               urlsParameters({"http://127.0.0.1:9/a.mp4", "http://127.0.0.1:9/b.m4a"}, 3, folder.string()));
    // Code 4 means that the links were queued directly; 3 means that some went to link processing,
    // and 5 that the call was refused.
    EXPECT_EQ(answer.code, 4) << answer.message << answer.error;
    ASSERT_EQ(queue().size(), 2u);
    for (const auto& downloader : queue()) {
        // Across these tests the number sent selects the option: 0 is defaultPreference, 1 none, 2
        // mp4 and 3 audioOnly.
        EXPECT_EQ(downloader->postprocessingOption(), Option::audioOnly);
        ASSERT_TRUE(downloader->customDestinationFolderURL());
        EXPECT_EQ(downloader->customDestinationFolderURL()->fileSystemPath(), folder);
    }
    EXPECT_EQ(queue()[0]->url().absoluteString(), "http://127.0.0.1:9/a.mp4");
    EXPECT_FALSE(engineProcessedLinks()) << "nothing went to link processing";
}

TEST_F(ScriptingAndIntentsUI, URLsWithoutADownloaderGoToLinkProcessing) {
    auto answer = intent("DownloadURLs",
                         urlsParameters({"http://127.0.0.1:9/a.mp4", "http://127.0.0.1:9/page"}, 2, "~"));
    EXPECT_EQ(answer.code, 3) << answer.message;
    EXPECT_TRUE(apptest::waitFor([&] { return engineProcessedLinks(); }));
    // At least one and not exactly one, since processing the page link may add to the queue as
    // well. The direct download must come first either way.
    ASSERT_GE(queue().size(), 1u);
    EXPECT_EQ(queue()[0]->url().absoluteString(), "http://127.0.0.1:9/a.mp4");
    EXPECT_EQ(queue()[0]->postprocessingOption(), Option::mp4);
}

TEST_F(ScriptingAndIntentsUI, ADestinationThatMayNotBeUsedLeavesTheDownloadFolder) {
    // Exists on disk, so its refusal below is due to being hidden and not to being missing.
    homeFolder(".hidden");
    const struct {
        std::string destination;
        // Whether the reply's message must mention the destination. An empty text or a web address
        // is passed over silently, while a folder that is named but unusable is explained.
        bool explained;
    } cases[] = {
        {"", false},         {"http://127.0.0.1:9/folder", false},  // no file URL at all
        {"/", true},                                                // outside the home
        {"~/.hidden", true}, {"~/missing", true},
    };
    for (const auto& c : cases) {
        auto answer = intent("DownloadURLs", urlsParameters({"http://127.0.0.1:9/a.mp4"}, 0, c.destination));
        // An unusable destination does not refuse the call: the download is still queued, without
        // a custom folder.
        EXPECT_EQ(answer.code, 4) << c.destination;
        EXPECT_EQ(answer.message.find("destination") != std::string::npos, c.explained)
            << c.destination << ": " << answer.message;
        ASSERT_FALSE(queue().empty());
        EXPECT_FALSE(queue().back()->customDestinationFolderURL()) << c.destination;
        EXPECT_EQ(queue().back()->postprocessingOption(), Option::defaultPreference);
        // Empties the queue so that back() in the next round is that round's own download.
        ZRDownloadsController::shared().removeDownloaders(queue());
    }
}

// A single bad entry refuses the whole call, including the good address beside it, and the message
// quotes the bad one. The values 6 and -1 lie outside the accepted postprocessing numbers on
// either side.
TEST_F(ScriptingAndIntentsUI, EmptyOrBadListsAndBadPostprocessingAreRefused) {
    EXPECT_EQ(intent("DownloadURLs", urlsParameters({}, 0, "")).code, 5);
    auto bad = intent("DownloadURLs", urlsParameters({"http://127.0.0.1:9/a.mp4", "not a url"}, 0, ""));
    EXPECT_EQ(bad.code, 5);
    EXPECT_NE(bad.message.find("not a url"), std::string::npos) << bad.message;
    EXPECT_EQ(intent("DownloadURLs", urlsParameters({"http://127.0.0.1:9/a.mp4"}, 6, "")).code, 5);
    EXPECT_EQ(intent("DownloadURLsInText", g_variant_new("(sis)", "http://127.0.0.1:9/a.mp4", -1, "")).code,
              5);
    EXPECT_TRUE(queuedURLs().empty()) << "nothing of a refused call is queued";
}

TEST_F(ScriptingAndIntentsUI, TheLinksOfATextBecomeDownloadsAndATextWithoutAnyFails) {
    // The queue must stay empty here, as the two addresses checked further down are expected to be
    // its whole content.
    auto none = intent("DownloadURLsInText", g_variant_new("(sis)", "nothing to see here", 0, ""));
    EXPECT_EQ(none.code, 5) << "no URL found is no success";
    EXPECT_FALSE(none.message.empty());
    EXPECT_TRUE(queue().empty());

    auto some =
        intent("DownloadURLsInText",
               g_variant_new("(sis)", "Get http://127.0.0.1:9/x.mp4 and http://127.0.0.1:9/y.mp4", 1, ""));
    EXPECT_EQ(some.code, 4) << some.message;
    EXPECT_EQ(queuedURLs(),
              (std::vector<std::string>{"http://127.0.0.1:9/x.mp4", "http://127.0.0.1:9/y.mp4"}));
    EXPECT_EQ(queue()[0]->postprocessingOption(), Option::none);
}

TEST(DownloadURLsHandlerTest, OnlyTheTwoIntentsGetAHandler) {
    // An intent of an unrelated type, for which no handler may be returned.
    struct OtherIntent : ZRIntent {
        std::string description() const override { return "<OtherIntent>"; }
    };
    EXPECT_TRUE(ZRAppDelegate::DownloadURLsHandler::handlerFor(ZRDownloadURLsIntent{}));
    EXPECT_TRUE(ZRAppDelegate::DownloadURLsHandler::handlerFor(ZRDownloadURLsInTextIntent{}));
    EXPECT_FALSE(ZRAppDelegate::DownloadURLsHandler::handlerFor(OtherIntent{}));

    // A missing list or text is refused before anything else is looked at.
    ZRAppDelegate::DownloadURLsHandler handler;
    int code = -1;
    // The code is read right after the call, so the handler has to answer a refusal before it
    // returns.
    handler.handle(ZRDownloadURLsIntent{},
                   [&](const ZRDownloadURLsIntentResponse& r) { code = static_cast<int>(r.code); });
    EXPECT_EQ(code, 5);
    handler.handle(ZRDownloadURLsInTextIntent{}, [&](const ZRDownloadURLsInTextIntentResponse& r) {
        // Adding 10 turns the expected 5 into 15, which cannot be mistaken for the 5 left by the
        // first callback.
        code = static_cast<int>(r.code) + 10;
    });
    EXPECT_EQ(code, 15);
}

// Covers no arguments, a number under the right key and a good address under the wrong key. The
// address would count as a link, so its 0 comes from the key.
TEST(ScriptCommandTest, OnlyATextUnderInTextCounts) {
    EXPECT_EQ(ZROpenAllURLsInTextCommand().performDefaultImplementation(), 0);
    PropertyList::Dictionary number;
    number.set(ZROpenAllURLsInTextCommand::kTextArgumentKey, 42);
    EXPECT_EQ(ZROpenAllURLsInTextCommand(number).performDefaultImplementation(), 0);
    PropertyList::Dictionary otherKey;
    otherKey.set("text", "http://127.0.0.1:9/a.mp4");
    EXPECT_EQ(ZROpenAllURLsInTextCommand(otherKey).performDefaultImplementation(), 0);
}

}  // namespace
