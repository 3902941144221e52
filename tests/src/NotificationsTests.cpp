#include <gtest/gtest.h>

#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "LumoraCore/ZRCompletedDownloadsController.h"
#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCore/ZRDownloadsController.h"
#include "ZRAppDelegate+Notifications.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCoreUI/ZRWorkspace.h"
#include "src/support/AppTestSupport.h"
#include "src/support/RunningLumora.h"
#include "testkit/PrivateBus.h"
#include "testkit/TestEnvironment.h"
#include "ui/intro/ZRIntroWindowController.h"
#include "ui/main_window/ZRMainWindowQueueManager.h"

namespace fs = std::filesystem;

namespace {

// The desktop's notification service as far as GLib's freedesktop backend
// uses it: Notify records what it was sent, invoke() plays the user's click.
class FakeNotificationServer {
public:
    struct Sent {
        std::uint32_t id = 0;
        std::uint32_t replacesID = 0;
        std::string summary;
        std::string body;
        std::vector<std::string> actions;  // key, label, key, label, ...
        int urgency = -1;                  // the hint, when one was sent

        std::vector<std::string> labels() const {
            std::vector<std::string> result;
            for (std::size_t i = 1; i < actions.size(); i += 2) {
                result.push_back(actions[i]);
            }
            return result;
        }
        // The key of the action with the label ("default" for the click on the notice).
        std::string key(const std::string& label) const {
            for (std::size_t i = 0; i + 1 < actions.size(); i += 2) {
                if (actions[i + 1] == label) {
                    return actions[i];
                }
            }
            return {};
        }
    };

    explicit FakeNotificationServer(const testkit::PrivateBus& bus) {
        connection_ = bus.connect();
        static const char* xml =
            "<node><interface name='org.freedesktop.Notifications'>"
            "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
            "<arg type='u' direction='out'/></method>"
            "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
            "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
            "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' "
            "direction='out'/>"
            "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
            "</interface></node>";
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<FakeNotificationServer*>(data);
                const std::string name = method;
                if (name == "Notify") {
                    Sent sent;
                    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
                    GVariant* actions = nullptr;
                    GVariant* hints = nullptr;
                    gint32 timeout = 0;
                    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &sent.replacesID, &icon,
                                  &summary, &body, &actions, &hints, &timeout);
                    sent.summary = summary;
                    sent.body = body;
                    const gchar** items = g_variant_get_strv(actions, nullptr);
                    for (const gchar** item = items; *item; ++item) {
                        sent.actions.push_back(*item);
                    }
                    g_free(items);
                    g_variant_unref(actions);
                    guint8 urgency = 0;
                    if (g_variant_lookup(hints, "urgency", "y", &urgency)) {
                        sent.urgency = urgency;
                    }
                    g_variant_unref(hints);
                    sent.id = sent.replacesID ? sent.replacesID : ++lastID();
                    self->sent.push_back(sent);
                    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", sent.id));
                } else if (name == "GetCapabilities") {
                    const gchar* capabilities[] = {"actions", "body", nullptr};
                    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
                } else if (name == "GetServerInformation") {
                    g_dbus_method_invocation_return_value(
                        invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
                } else {
                    g_dbus_method_invocation_return_value(invocation, nullptr);
                }
            },
            nullptr,
            nullptr,
            {nullptr}};
        g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications", node->interfaces[0],
                                          &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GVariant* owned = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (owned) {
            g_variant_unref(owned);
        }
    }

    // The notices still open are closed, as a desktop does when its service
    // stops: the application of an earlier test must not keep them.
    ~FakeNotificationServer() {
        std::vector<std::uint32_t> open;
        for (const auto& notice : sent) {
            if (std::find(open.begin(), open.end(), notice.id) == open.end()) {
                open.push_back(notice.id);
            }
        }
        for (std::uint32_t id : open) {
            g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", "NotificationClosed",
                                          g_variant_new("(uu)", id, 3u), nullptr);
        }
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
        testkit::runMainLoopFor(std::chrono::milliseconds(300));
        g_clear_object(&connection_);
    }

    // The user clicks the action of the notification.
    void invoke(std::uint32_t id, const std::string& key) {
        g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "ActionInvoked",
                                      g_variant_new("(us)", id, key.c_str()), nullptr);
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

    std::vector<Sent> sent;

private:
    GDBusConnection* connection_ = nullptr;
    // Unique in the process: the notification service of GLib's earlier
    // applications in it still listens on the bus.
    static std::uint32_t& lastID() {
        static std::uint32_t id = 0;
        return id;
    }
};

// What open and reveal would have done.
class RecordingWorkspace : public ZRWorkspace {
public:
    bool openFile(const fs::path& path) override {
        calls.push_back("open " + path.string());
        return true;
    }
    void selectFile(const fs::path& path) override { calls.push_back("select " + path.string()); }
    std::vector<std::string> calls;
};

// A download that finishes with a file of the test's.
class FileDownloader : public apptest::ScriptedDownloader {
public:
    static std::shared_ptr<FileDownloader> finished(const std::string& address, const fs::path& file,
                                                    std::optional<std::string> title) {
        auto downloader = std::shared_ptr<FileDownloader>(
            new FileDownloader(apptest::url(address), ZRDownloadQualities::empty()));
        auto metadata = downloader->metadata();
        metadata.title = std::move(title);
        downloader->setMetadata(metadata);
        downloader->start();
        downloader->reportFinished(downloader->currentOperation(), URL::fileURL(file));
        return downloader;
    }

private:
    using FakeDownloader::FakeDownloader;
};

class NotificationsUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        ASSERT_TRUE(bus_.makeSessionBus()) << "the shared session connection was made before the test";
        // Where the desktop offers the GTK or portal service GLib prefers it; the test's bus has neither.
        g_setenv("GNOTIFICATION_BACKEND", "freedesktop", TRUE);
        server_ = std::make_unique<FakeNotificationServer>(bus_);
        ZRPreferences::resetSharedForTesting();
        ZRCompletedDownloadsController::resetSharedForTesting();
        ZRPreferences::shared().set(ZRCorePreferences::automaticallyStartsDownloads, false);
        // A profile that has seen the introduction, which would wait for the user.
        ZRPreferences::shared().set(ZRIntroWindowController::kFirstLaunchKey, true);
        // The main window's own help for a first failure would wait for an answer.
        ZRPreferences::shared().set(ZRMainWindowQueueManager::didShowSupportButtonHelpPopoverKey, true);
        ZRWorkspace::setShared(&workspace_);
        file_ = ZRFileUtilities::homeDirectory() / "Downloads" / "clip.mp4";
        fs::create_directories(file_.parent_path());
        testkit::writeFile(file_, "data");
    }

    void TearDown() override {
        ZRWorkspace::setShared(nullptr);
        // The service stays until the application's last events are handled:
        // GLib's notification backend of an application that has stopped
        // running does not survive the service leaving the bus.
        UITestBase::TearDown();
        server_.reset();
        ZRPreferences::resetSharedForTesting();
    }

    // Runs the application with its main window hidden, so nothing of it is in front.
    void run(const std::function<void(ZRAppDelegate&)>& body) {
        apptest::runLumora([&](ZRAppDelegate& delegate) {
            delegate.mainWindow().set_visible(false);
            testkit::runMainLoopUntilIdle();
            body(delegate);
            auto& queue = ZRDownloadsController::shared();
            queue.removeDownloaders(queue.downloaders());
        });
    }

    bool waitForSent(std::size_t count) {
        return apptest::waitFor([&] { return server_->sent.size() >= count; });
    }

    testkit::PrivateBus bus_;
    std::unique_ptr<FakeNotificationServer> server_;
    RecordingWorkspace workspace_;
    fs::path file_;
};

TEST_F(NotificationsUI, AFinishedDownloadIsAnnouncedWithOpenAndReveal) {
    run([&](ZRAppDelegate& delegate) {
        auto downloader = FileDownloader::finished("http://127.0.0.1:9/clip.mp4", file_, "A Clip");
        delegate.scheduleNotification(downloader);
        ASSERT_TRUE(waitForSent(1));
        const auto& sent = server_->sent[0];
        EXPECT_EQ(sent.summary, "Download finished.");
        EXPECT_EQ(sent.body, "A Clip");
        EXPECT_EQ(sent.labels(), (std::vector<std::string>{"", "Open", "Show in Files"}))
            << "the click on the notice, then the buttons of the success category, in this desktop's words";
        EXPECT_EQ(sent.key(""), "default");
        for (const auto& key : sent.actions) {
            EXPECT_EQ(key.find(file_.string()), std::string::npos)
                << "no path travels with an action: " << key;
            EXPECT_EQ(key.find("127.0.0.1"), std::string::npos) << "no URL travels with an action: " << key;
        }
        EXPECT_NE(sent.key("Open").find(downloader->uuid()), std::string::npos) << sent.key("Open");

        // The service closes a notice once one of its actions ran; each click gets a notice of its own.
        server_->invoke(sent.id, sent.key("Open"));
        ASSERT_TRUE(apptest::waitFor([&] { return workspace_.calls.size() == 1; }));
        for (const std::string label : {"Show in Files", ""}) {
            delegate.scheduleNotification(downloader);
            ASSERT_TRUE(waitForSent(server_->sent.size() + 1));
            const auto& again = server_->sent.back();
            const std::size_t before = workspace_.calls.size();
            server_->invoke(again.id, again.key(label));
            ASSERT_TRUE(apptest::waitFor([&] { return workspace_.calls.size() == before + 1; })) << label;
        }
        EXPECT_EQ(workspace_.calls,
                  (std::vector<std::string>{"open " + file_.string(), "select " + file_.string(),
                                            "select " + file_.string()}))
            << "a click on the notice reveals the file";
    });
}

TEST_F(NotificationsUI, AFailedDownloadIsAnnouncedAndEveryActivationRetriesIt) {
    run([&](ZRAppDelegate& delegate) {
        auto failed = apptest::ScriptedDownloader::inState("http://127.0.0.1:9/broken.mp4",
                                                           apptest::ScriptedDownloader::Goal::failed);
        ZRDownloadsController::shared().addDownloaders({failed});
        delegate.scheduleNotification(failed);
        ASSERT_TRUE(waitForSent(1));
        const auto sent = server_->sent[0];
        EXPECT_EQ(sent.summary, "Download failed.");
        EXPECT_EQ(sent.body, "") << "no title, no subtitle";
        EXPECT_EQ(sent.labels(), (std::vector<std::string>{"", "Retry"}));

        const int startsBefore = failed->starts;
        server_->invoke(sent.id, "default");
        ASSERT_TRUE(apptest::waitFor([&] { return failed->starts == startsBefore + 1; }));
        EXPECT_TRUE(workspace_.calls.empty());

        // Running again, the script fails it at once: the next notice's Retry restarts it once more.
        ASSERT_TRUE(apptest::waitFor([&] { return failed->state() == ZRDownloader::State::finished; }));
        delegate.scheduleNotification(failed);
        ASSERT_TRUE(waitForSent(2));
        server_->invoke(server_->sent[1].id, server_->sent[1].key("Retry"));
        ASSERT_TRUE(apptest::waitFor([&] { return failed->starts == startsBefore + 2; }));
    });
}

TEST_F(NotificationsUI, ARetryOfADownloadThatLeftTheQueueProcessesItsLinkAgain) {
    run([&](ZRAppDelegate& delegate) {
        auto failed = apptest::ScriptedDownloader::inState("http://127.0.0.1:9/gone.mp4",
                                                           apptest::ScriptedDownloader::Goal::failed);
        delegate.scheduleNotification(failed);
        ASSERT_TRUE(waitForSent(1));
        server_->invoke(server_->sent[0].id, server_->sent[0].key("Retry"));
        ASSERT_TRUE(
            apptest::waitFor([] { return ZRDownloadsController::shared().numberOfDownloaders() == 1; }));
        EXPECT_EQ(ZRDownloadsController::shared().downloaders()[0]->url().absoluteString(),
                  "http://127.0.0.1:9/gone.mp4");
    });
}

TEST_F(NotificationsUI, ALaterNoticeOfTheSameDownloadReplacesTheFirst) {
    run([&](ZRAppDelegate& delegate) {
        auto downloader = FileDownloader::finished("http://127.0.0.1:9/clip.mp4", file_, std::nullopt);
        delegate.scheduleNotification(downloader);
        ASSERT_TRUE(waitForSent(1));
        // The service's answer has to reach the application before it can name the notice to replace.
        testkit::runMainLoopFor(std::chrono::milliseconds(200));
        delegate.scheduleNotification(downloader);
        ASSERT_TRUE(waitForSent(2));
        EXPECT_EQ(server_->sent[1].replacesID, server_->sent[0].id);
    });
}

TEST_F(NotificationsUI, NothingIsPostedWithTheSettingOffAndNoticesComeQuietlyWhileLumoraIsInFront) {
    ZRPreferences::shared().set(ZRCorePreferences::postsNotificationWhenDone, false);
    run([&](ZRAppDelegate& delegate) {
        delegate.scheduleNotification(FileDownloader::finished("http://127.0.0.1:9/a.mp4", file_, "A"));
        delegate.scheduleNotification(apptest::ScriptedDownloader::inState(
            "http://127.0.0.1:9/b.mp4", apptest::ScriptedDownloader::Goal::failed));
        testkit::runMainLoopFor(std::chrono::milliseconds(200));
        EXPECT_TRUE(server_->sent.empty());

        // With the setting on and a window of Lumora's in front: in the list, without a banner.
        ZRPreferences::shared().set(ZRCorePreferences::postsNotificationWhenDone, true);
        ZRUserNotifications::setApplicationActiveSourceForTesting([] { return true; });
        delegate.scheduleNotification(FileDownloader::finished("http://127.0.0.1:9/c.mp4", file_, "C"));
        ASSERT_TRUE(waitForSent(1));
        EXPECT_EQ(server_->sent[0].body, "C");
        EXPECT_EQ(server_->sent[0].urgency, 0) << "low";
        ZRUserNotifications::setApplicationActiveSourceForTesting({});

        delegate.scheduleNotification(FileDownloader::finished("http://127.0.0.1:9/d.mp4", file_, "D"));
        ASSERT_TRUE(waitForSent(2));
        EXPECT_EQ(server_->sent[1].urgency, 1) << "normal once Lumora is no longer in front";
    });
}

TEST_F(NotificationsUI, TheButtonsStillWorkInALaterRun) {
    // In the first run: a finished download whose file the media library
    // took afterwards, and a failed one; neither stays in the queue.
    const fs::path library = ZRFileUtilities::homeDirectory() / "Videos" / "clip.mp4";
    std::string finishedUUID;
    std::string failedUUID;
    run([&](ZRAppDelegate& delegate) {
        auto finished = FileDownloader::finished("http://127.0.0.1:9/clip.mp4", file_, "A Clip");
        delegate.scheduleNotification(finished);
        auto failed = apptest::ScriptedDownloader::inState("http://127.0.0.1:9/broken.mp4",
                                                           apptest::ScriptedDownloader::Goal::failed);
        delegate.scheduleNotification(failed);
        ASSERT_TRUE(waitForSent(2));
        finishedUUID = finished->uuid();
        failedUUID = failed->uuid();

        fs::create_directories(library.parent_path());
        fs::rename(file_, library);
        ZRCompletedDownload::Values values;
        values.title = "A Clip";
        values.url = finished->url();
        values.fileURLs = {URL::fileURL(library)};
        ASSERT_TRUE(ZRCompletedDownloadsController::shared().addCompletedDownload(values));
    });
    ZRCompletedDownloadsController::resetSharedForTesting();

    // The desktop runs a button of a notice that outlived the run, with the target it was sent with.
    auto activate = [](const char* identifier, const std::string& uuid) {
        std::map<Glib::ustring, Glib::VariantBase> target;
        target[ZRUserNotifications::kUUIDKey] = Glib::Variant<Glib::ustring>::create(uuid);
        ZRApplication::shared().gtkApplication()->activate_action(
            identifier, Glib::Variant<std::map<Glib::ustring, Glib::VariantBase>>::create(target));
    };
    run([&](ZRAppDelegate&) {
        activate(ZRUserNotifications::kOpenActionIdentifier, finishedUUID);
        ASSERT_TRUE(apptest::waitFor([&] { return workspace_.calls.size() == 1; }));
        EXPECT_EQ(workspace_.calls[0], "open " + library.string()) << "where the history saw the file last";
        activate(ZRUserNotifications::kRevealInFinderActionIdentifier, finishedUUID);
        ASSERT_TRUE(apptest::waitFor([&] { return workspace_.calls.size() == 2; }));
        EXPECT_EQ(workspace_.calls[1], "select " + library.string());

        activate(ZRUserNotifications::kRetryActionIdentifier, failedUUID);
        ASSERT_TRUE(
            apptest::waitFor([] { return ZRDownloadsController::shared().numberOfDownloaders() == 1; }));
        EXPECT_EQ(ZRDownloadsController::shared().downloaders()[0]->url().absoluteString(),
                  "http://127.0.0.1:9/broken.mp4");
    });
}

TEST_F(NotificationsUI, ABurstOfNoticesIsKeptOnDiskLaterAndWholeAtQuit) {
    const fs::path kept = ZRFileUtilities::dataDirectory() / "lumora" / "Notifications.plist";
    auto keeps = [&](const std::string& uuid) {
        return fs::exists(kept) && PropertyList::readFile(kept).asDictionary().find(uuid) != nullptr;
    };
    std::vector<std::string> uuids;
    // The main window stays: hiding the last window would quit before the burst.
    apptest::runLumora([&](ZRAppDelegate& delegate) {
        for (int i = 0; i < 20; ++i) {
            auto downloader = FileDownloader::finished(
                "http://127.0.0.1:9/clip-" + std::to_string(i) + ".mp4", file_, "A Clip");
            delegate.scheduleNotification(downloader);
            uuids.push_back(downloader->uuid());
        }
        EXPECT_TRUE(keeps(uuids.front())) << "a lone notice is kept at once";
        EXPECT_FALSE(keeps(uuids.back())) << "the rest of a burst waits for one write";
        ASSERT_TRUE(waitForSent(uuids.size()));
        auto& queue = ZRDownloadsController::shared();
        queue.removeDownloaders(queue.downloaders());
    });
    for (const auto& uuid : uuids) {
        EXPECT_TRUE(keeps(uuid)) << uuid << " was lost at quit";
    }
}

TEST_F(NotificationsUI, ActionsOfUnknownDownloadsOrForgedTargetsDoNothing) {
    run([&](ZRAppDelegate&) {
        auto application = ZRApplication::shared().gtkApplication();
        // Any program of the session can activate the application's actions.
        std::map<Glib::ustring, Glib::VariantBase> forged;
        forged[ZRUserNotifications::kUUIDKey] = Glib::Variant<Glib::ustring>::create("no-such-download");
        forged[ZRUserNotifications::kPathKey] = Glib::Variant<Glib::ustring>::create("/etc/passwd");
        forged[ZRUserNotifications::kURLKey] =
            Glib::Variant<Glib::ustring>::create("http://127.0.0.1:9/x.mp4");
        application->activate_action(
            ZRUserNotifications::kOpenActionIdentifier,
            Glib::Variant<std::map<Glib::ustring, Glib::VariantBase>>::create(forged));
        forged[ZRUserNotifications::kFailedKey] = Glib::Variant<bool>::create(true);
        application->activate_action(
            ZRUserNotifications::kRetryActionIdentifier,
            Glib::Variant<std::map<Glib::ustring, Glib::VariantBase>>::create(forged));
        testkit::runMainLoopFor(std::chrono::milliseconds(100));
        EXPECT_TRUE(workspace_.calls.empty());
        EXPECT_EQ(ZRDownloadsController::shared().numberOfDownloaders(), 0u);
    });
}

}  // namespace
