/*
 * Runs the shared ZRApplication through whole life cycles inside the test process and checks the
 * order of the calls it makes. The delegate and the URL handler append to one event list, which
 * most tests compare as a whole. A test puts its steps into the delegate's hooks and starts them
 * with run(), which returns only when the application has quit, so the hooks have to bring about
 * termination. The modal tests at the end never launch the application: they queue the answer
 * first and then block in runModal.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <giomm/file.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZRCore/Dispatch.h"
#include "ZRCoreUI/ZRApplication.h"
#include "ZRCoreUI/ZRURLHandler.h"
#include "testkit/TestEnvironment.h"

using ::testing::ElementsAre;

namespace {

// Records every call in one list, so the order across delegate and URL
// handler shows; each step of the test is a hook.
class RecordingDelegate : public ZRApplicationDelegate {
public:
    // Only a reference is kept. The list belongs to the fixture, so it can still be read after the
    // application is done with the delegate.
    explicit RecordingDelegate(std::vector<std::string>& events) : events_(events) {}

    std::function<void()> didFinishLaunching;
    std::function<bool(bool)> shouldHandleReopen;
    // Hooks are optional. Without this one the reply is TerminateReply::Now, and without the one
    // above a reopen returns true, so a test sets just what it wants to change.
    std::function<ZRApplication::TerminateReply()> shouldTerminate;
    // Read once, in applicationWillFinishLaunching. A test has to set it while the delegate is
    // being configured; a change from didFinishLaunching would come too late.
    ZRApplication::ActivationPolicy policy = ZRApplication::ActivationPolicy::Regular;

    void applicationWillFinishLaunching() override {
        events_.push_back("willFinishLaunching");
        ZRApplication::shared().setActivationPolicy(policy);
    }
    void applicationDidFinishLaunching() override {
        events_.push_back("didFinishLaunching");
        // The hook is put off to an idle callback, so the launch call has returned before the hook
        // opens windows, runs nested loops or terminates.
        if (didFinishLaunching) {
            // From the loop, as later events would come.
            Glib::signal_idle().connect_once(didFinishLaunching);
        }
    }
    void applicationOpenURLs(const std::vector<std::string>& urls) override {
        // One call makes one entry, with its URLs joined by spaces. Two URLs in one call give
        // "openURLs a b", while two calls would give two entries, so the tests can see how URLs
        // were grouped.
        std::string joined;
        for (const auto& url : urls) {
            joined += (joined.empty() ? "" : " ") + url;
        }
        events_.push_back("openURLs " + joined);
    }
    bool applicationShouldHandleReopen(bool hasVisibleWindows) override {
        events_.push_back(std::string("reopen ") + (hasVisibleWindows ? "visible" : "hidden"));
        return shouldHandleReopen ? shouldHandleReopen(hasVisibleWindows) : true;
    }
    ZRApplication::TerminateReply applicationShouldTerminate() override {
        events_.push_back("shouldTerminate");
        return shouldTerminate ? shouldTerminate() : ZRApplication::TerminateReply::Now;
    }
    void applicationWillTerminate() override { events_.push_back("willTerminate"); }

private:
    std::vector<std::string>& events_;
};

class RecordingURLHandler : public ZRURLHandler {
public:
    explicit RecordingURLHandler(std::vector<std::string>& events) : events_(events) {}
    // Records the URL exactly as it arrives, so a change of letter case or escaping on the way
    // would show in the list.
    void handlerShouldProcessURL(const std::string& url) override { events_.push_back("handler " + url); }

private:
    std::vector<std::string>& events_;
};

class ZRApplicationUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        // Our own name on the bus: other tests run at the same time.
        ZRApplication::shared().setApplicationID("com.quenbright.LumoraTests.App" + std::to_string(getpid()));
        ZRURLHandlerRegistry::shared().registerHandler(handler, {"lumora", "lumora-support"});
    }

    void TearDown() override {
        window.reset();
        // Main window, policy and ID belong to the shared application, which lives on after the
        // test, so they go back to their usual values here.
        ZRApplication::shared().setMainWindow(nullptr);
        ZRApplication::shared().setActivationPolicy(ZRApplication::ActivationPolicy::Regular);
        ZRApplication::shared().setApplicationID(ZRApplication::kApplicationID);
        UITestBase::TearDown();
    }

    // Runs the application with the given arguments; `configure` prepares the delegate.
    int run(std::vector<std::string> arguments, const std::function<void(RecordingDelegate&)>& configure) {
        // The first argument is by convention the program's name and is not treated as something
        // to open.
        arguments.insert(arguments.begin(), "lumora-test");
        // Holds pointers into the strings of `arguments`, so that vector must not change from here
        // until the application has returned.
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        // The closing null is not counted in the length passed on. With two arguments, `arguments`
        // has three entries including the name, and argv has four.
        argv.push_back(nullptr);
        // A test that goes wrong must not hang: the application quits after a while whatever happens.
        sigc::connection watchdog = Glib::signal_timeout().connect_seconds(
            [] {
                ADD_FAILURE() << "the application did not quit";
                ZRApplication::shared().gtkApplication()->quit();
                return false;
            },
            20);
        // The application gets a factory, not a finished delegate, and takes ownership of what it
        // returns. `configure` runs inside it, so the hooks are set before the delegate sees its
        // first call.
        const int status = ZRApplication::shared().run(int(arguments.size()), argv.data(), [&] {
            auto delegate = std::make_unique<RecordingDelegate>(events);
            configure(*delegate);
            return delegate;
        });
        // Left connected, the timer would go off in the loop of a later run or test and report a
        // failure there.
        watchdog.disconnect();
        window.reset();
        return status;
    }

    static void open(const std::vector<std::string>& uris) {
        Gio::Application::type_vec_files files;
        for (const auto& uri : uris) {
            // Creating a Gio::File does no I/O, so the files named in the tests need not exist.
            files.push_back(Gio::File::create_for_uri(uri));
        }
        ZRApplication::shared().gtkApplication()->open(files);
    }

    // A window of the running application, shown.
    void showWindow() {
        // The fixture owns the window because it has to stay open after this call; run() destroys
        // it once the application has returned.
        window = std::make_unique<Gtk::Window>();
        ZRApplication::shared().addWindow(*window);
        ZRApplication::shared().setMainWindow(window.get());
        window->present();
    }

    std::vector<std::string> events;
    // Declared after `events`, because members are initialised in this order and the handler binds
    // a reference to that list.
    RecordingURLHandler handler{events};
    std::unique_ptr<Gtk::Window> window;
};

// The launch is the first activation, so the two activate() calls count as reopens: the first
// finds no window ("hidden"), the second finds the one shown in between ("visible").
TEST_F(ZRApplicationUI, LaunchesOnceThenReopensAndRoutesOpenedURIs) {
    const int status = run({}, [this](RecordingDelegate& delegate) {
        delegate.didFinishLaunching = [this] {
            auto app = ZRApplication::shared().gtkApplication();
            EXPECT_TRUE(ZRApplication::shared().isFinishedLaunching());
            app->activate();  // a second launch without arguments
            showWindow();
            // Gives the window time to appear, so that the next activation finds it visible.
            testkit::runMainLoopUntilIdle();
            app->activate();
            // Handled and other URLs alternate on purpose. Those with a registered scheme go to
            // the handler one by one and first; the rest reach the delegate together in a single
            // call, in their original order.
            open({"lumora://ZROpenURL?url=https%3A%2F%2Fexample.com%2Fv", "file:///tmp/links.csv",
                  "LUMORA-SUPPORT://report", "https://example.com/page"});
            ZRApplication::shared().terminate();
        };
    });
    EXPECT_EQ(status, 0);
    EXPECT_THAT(events,
                ElementsAre("willFinishLaunching", "didFinishLaunching", "reopen hidden", "reopen visible",
                            "handler lumora://ZROpenURL?url=https%3A%2F%2Fexample.com%2Fv",
                            "handler LUMORA-SUPPORT://report",
                            "openURLs file:///tmp/links.csv https://example.com/page", "shouldTerminate",
                            "willTerminate"));
    EXPECT_FALSE(ZRApplication::shared().isRunning());
}

TEST_F(ZRApplicationUI, ArgumentsAtLaunchArriveAfterTheLaunchHasFinished) {
    const int status = run({"lumora://ZROpenLink?url=x", "/tmp/list.xml"}, [](RecordingDelegate& delegate) {
        delegate.didFinishLaunching = [] { ZRApplication::shared().terminate(); };
    });
    EXPECT_EQ(status, 0);
    EXPECT_THAT(events,
                ElementsAre("willFinishLaunching", "didFinishLaunching", "handler lumora://ZROpenLink?url=x",
                            "openURLs file:///tmp/list.xml", "shouldTerminate", "willTerminate"));
}

TEST_F(ZRApplicationUI, TerminateRepliesCancelNowAndLater) {
    // The delegate refuses once, defers once and is answered no, then defers and is answered yes.
    std::vector<ZRApplication::TerminateReply> replies = {ZRApplication::TerminateReply::Cancel,
                                                          ZRApplication::TerminateReply::Later,
                                                          ZRApplication::TerminateReply::Later};
    size_t asked = 0;
    const int status = run({}, [&](RecordingDelegate& delegate) {
        // at() throws if the delegate is asked more often than there are replies, where [] would
        // read past the end.
        delegate.shouldTerminate = [&] { return replies.at(asked++); };
        delegate.didFinishLaunching = [&] {
            auto& app = ZRApplication::shared();
            app.terminate();
            // Gives an application that quits wrongly the time to do so; checked immediately, it
            // might merely not have got there yet.
            testkit::runMainLoopFor(std::chrono::milliseconds(50));
            EXPECT_TRUE(app.isRunning()) << "cancelled";
            app.terminate();
            app.terminate();  // ignored: the answer is still pending
            // Settles the request made two lines above. The terminate() in between asks nobody,
            // which is why four calls lead to only three questions.
            app.replyToApplicationShouldTerminate(false);
            testkit::runMainLoopFor(std::chrono::milliseconds(50));
            EXPECT_TRUE(app.isRunning()) << "deferred, then refused";
            app.terminate();
            // The final yes comes from a timer after the hook has returned, so the application has
            // to go on running normally while a reply is pending.
            Glib::signal_timeout().connect_once(
                [] { ZRApplication::shared().replyToApplicationShouldTerminate(true); }, 50);
        };
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(asked, 3u);
    EXPECT_THAT(events, ElementsAre("willFinishLaunching", "didFinishLaunching", "shouldTerminate",
                                    "shouldTerminate", "shouldTerminate", "willTerminate"));
}

// Way 0 is the "quit" action, way 1 SIGTERM and way 2 SIGINT. All three must ask the delegate
// first and then end with status 0, like a call to terminate().
TEST_F(ZRApplicationUI, QuitActionAndSignalsAskTheDelegate) {
    for (int way = 0; way < 3; ++way) {
        // Several runs share the fixture's list, so it starts empty in each round.
        events.clear();
        const int status = run({}, [way](RecordingDelegate& delegate) {
            delegate.didFinishLaunching = [way] {
                if (way == 0) {
                    ZRApplication::shared().gtkApplication()->activate_action("quit");
                } else {
                    // The signal goes to the test process itself. If the application had not
                    // installed its handlers by now, the default action would kill the whole test
                    // program.
                    kill(getpid(), way == 1 ? SIGTERM : SIGINT);
                }
            };
        });
        EXPECT_EQ(status, 0);
        EXPECT_THAT(events, ElementsAre("willFinishLaunching", "didFinishLaunching", "shouldTerminate",
                                        "willTerminate"))
            << "way " << way;
    }
}

TEST_F(ZRApplicationUI, ClosingTheLastWindowQuitsARegularApplicationOnly) {
    struct Case {
        ZRApplication::ActivationPolicy policy;
        bool expectQuit;
    };
    const Case cases[] = {
        {ZRApplication::ActivationPolicy::Regular, true},
        {ZRApplication::ActivationPolicy::Accessory, false},
    };
    for (const auto& c : cases) {
        events.clear();
        bool stillRunning = false;
        run({}, [&](RecordingDelegate& delegate) {
            delegate.policy = c.policy;
            delegate.didFinishLaunching = [&] {
                showWindow();
                testkit::runMainLoopUntilIdle();
                window->set_visible(false);
                testkit::runMainLoopFor(std::chrono::milliseconds(300));
                // Having asked the delegate is the sign that the application began to quit by
                // itself; it is looked up before this test calls terminate().
                stillRunning = std::find(events.begin(), events.end(), "shouldTerminate") == events.end();
                if (stillRunning) {
                    ZRApplication::shared().terminate();
                }
            };
        });
        EXPECT_EQ(stillRunning, !c.expectQuit);
        // Both policies end with the same list, because the test terminates the accessory
        // application itself. What tells them apart is `stillRunning`, checked above.
        EXPECT_THAT(events, ElementsAre("willFinishLaunching", "didFinishLaunching", "shouldTerminate",
                                        "willTerminate"));
    }
}

// A GTK application normally ends when it has no window and nothing holds it. Here no window is
// ever opened, so the accessory policy alone has to keep the loop going.
TEST_F(ZRApplicationUI, AnAccessoryApplicationStaysAliveWithoutWindows) {
    bool aliveAfterAWhile = false;
    run({}, [&](RecordingDelegate& delegate) {
        delegate.policy = ZRApplication::ActivationPolicy::Accessory;
        delegate.didFinishLaunching = [&] {
            testkit::runMainLoopFor(std::chrono::milliseconds(300));
            aliveAfterAWhile = ZRApplication::shared().isRunning();
            EXPECT_FALSE(ZRApplication::shared().hasVisibleWindows());
            ZRApplication::shared().terminate();
        };
    });
    EXPECT_TRUE(aliveAfterAWhile);
}

TEST_F(ZRApplicationUI, TerminatingEndsModalRunsFirst) {
    ZRApplication::ModalResponse response = 0;
    run({}, [&](RecordingDelegate& delegate) {
        delegate.didFinishLaunching = [&] {
            Gtk::Window dialog;
            // Queued before runModal blocks, so terminate() is called from within the nested loop.
            // That loop must end with kModalResponseAbort, or the hook would never return and the
            // application could not finish.
            Glib::signal_idle().connect_once([] { ZRApplication::shared().terminate(); });
            response = ZRApplication::shared().runModal(dialog);
        };
    });
    EXPECT_EQ(response, ZRApplication::kModalResponseAbort);
    EXPECT_THAT(events, ::testing::Contains("willTerminate"));
}

// Its tests call runModal directly, without run(): a modal run must work even when the application
// was never launched.
class ZRApplicationModalUI : public UITestBase {};

TEST_F(ZRApplicationModalUI, StopModalAnswersTheRun) {
    Gtk::Window window;
    DispatchQueue::main().async([&] {
        // The test never shows the window or makes it modal, so both have to be the work of
        // runModal.
        EXPECT_TRUE(window.get_visible());
        EXPECT_TRUE(window.get_modal());
        ZRApplication::shared().stopModal(ZRApplication::kModalResponseOK);
    });
    EXPECT_EQ(ZRApplication::shared().runModal(window), ZRApplication::kModalResponseOK);
    EXPECT_FALSE(ZRApplication::shared().isRunningModal());
    window.set_visible(false);
}

// No stopModal comes here. Without an abort on hiding, the run would wait for a window that nobody
// can answer any more.
TEST_F(ZRApplicationModalUI, AWindowHiddenDuringTheRunAbortsIt) {
    Gtk::Window window;
    DispatchQueue::main().async([&] { window.set_visible(false); });
    EXPECT_EQ(ZRApplication::shared().runModal(window), ZRApplication::kModalResponseAbort);
}

// Each answer is tied to its window and not to the innermost run. The outer run gets 7 while the
// inner one is still on the stack above it, so it can return only after the inner run has ended
// with 8; hence "inner 8" is recorded before "outer 7".
TEST_F(ZRApplicationModalUI, NestedRunsKeepTheirOwnAnswers) {
    Gtk::Window outer;
    Gtk::Window inner;
    std::vector<std::string> order;
    DispatchQueue::main().async([&] {
        // A main-queue item runs the inner loop, so the answers come from an idle source of their own.
        Glib::signal_idle().connect_once([&] {
            // The outer window is answered first, while the inner run still waits.
            ZRApplication::shared().stopModal(outer, 7);
            ZRApplication::shared().stopModal(inner, 8);
        });
        order.push_back("inner " + std::to_string(ZRApplication::shared().runModal(inner)));
    });
    order.push_back("outer " + std::to_string(ZRApplication::shared().runModal(outer)));
    EXPECT_THAT(order, ElementsAre("inner 8", "outer 7"));
    outer.set_visible(false);
    inner.set_visible(false);
}

// The application keeps no ownership of its main window. When the owner destroys it, mainWindow()
// must turn to null and not go on returning the old pointer.
TEST_F(ZRApplicationModalUI, MainWindowIsForgottenWhenDestroyed) {
    auto window = std::make_unique<Gtk::Window>();
    ZRApplication::shared().setMainWindow(window.get());
    EXPECT_EQ(ZRApplication::shared().mainWindow(), window.get());
    window.reset();
    EXPECT_EQ(ZRApplication::shared().mainWindow(), nullptr);
}

}  // namespace
