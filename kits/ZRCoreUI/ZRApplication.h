#pragma once

#include <glibmm/main.h>
#include <gtkmm/application.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class ZRApplicationDelegate;

// The application object over one Gtk::Application, single instance through
// GApplication's D-Bus uniqueness: a second launch hands its arguments (URIs
// and files) to the running instance and exits, and a second launch without
// arguments reopens the running one.
//
// Order of the delegate's calls in the running (primary) instance:
//   1. startup: the delegate is made by the factory, then
//      applicationWillFinishLaunching();
//   2. the first activate or open: applicationDidFinishLaunching(), once;
//      after an open the opened URIs follow at once (see below);
//   3. every later activate (a second launch without arguments):
//      applicationShouldHandleReopen(hasVisibleWindows); when it answers true
//      the main window comes to the front;
//   4. every later open: the URIs alone.
// Opened URIs (as GFile::get_uri gives them, in the order given) whose scheme
// has a handler in ZRURLHandlerRegistry go to that handler one by one; the
// others (files above all) go to applicationOpenURLs() as one list.
// Quitting: terminate() (also the action "app.quit", SIGTERM, SIGINT, and the
// last visible window closing under the regular policy) asks
// applicationShouldTerminate(); on "now" applicationWillTerminate() runs and
// run() returns.
class ZRApplication {
public:
    static constexpr const char* kApplicationID = "com.quenbright.Lumora";

    enum class ActivationPolicy {
        // Windows are shown and in the task bar; closing the last visible
        // application window asks to quit.
        Regular,
        // No window at launch; the application stays alive without windows.
        Accessory,
    };

    enum class TerminateReply { Cancel, Now, Later };

    // Answers of runModal().
    using ModalResponse = int;
    static constexpr ModalResponse kModalResponseCancel = 0;
    static constexpr ModalResponse kModalResponseOK = 1;
    static constexpr ModalResponse kModalResponseStop = -1000;
    static constexpr ModalResponse kModalResponseAbort = -1001;

    using DelegateFactory = std::function<std::unique_ptr<ZRApplicationDelegate>()>;

    static ZRApplication& shared();

    // The identifier the next run() registers on the session bus.
    void setApplicationID(std::string applicationID);
    const std::string& applicationID() const { return applicationID_; }

    // Runs the application until it terminates and returns the exit status.
    // In a second instance the factory is never called.
    int run(int argc, char** argv, DelegateFactory delegateFactory);

    bool isRunning() const { return static_cast<bool>(application_); }
    bool isFinishedLaunching() const { return finishedLaunching_; }
    // Null outside run().
    const Glib::RefPtr<Gtk::Application>& gtkApplication() const { return application_; }
    ZRApplicationDelegate* delegate() const { return delegate_.get(); }

    void terminate();
    // The answer to a TerminateReply::Later.
    void replyToApplicationShouldTerminate(bool shouldTerminate);

    ActivationPolicy activationPolicy() const { return activationPolicy_; }
    void setActivationPolicy(ActivationPolicy policy);

    // The window sheets attach to and reopen brings to the front; not owned,
    // forgotten when the window is destroyed.
    Gtk::Window* mainWindow() const { return mainWindow_; }
    void setMainWindow(Gtk::Window* window);
    // The windows that joined the running application.
    std::vector<Gtk::Window*> windows() const;
    // Joins the window to the running application; outside run() nothing happens.
    void addWindow(Gtk::Window& window);
    bool hasVisibleWindows() const;

    // Presents the window modally and runs a nested main loop until
    // stopModal() answers for it; a window hidden meanwhile answers
    // kModalResponseAbort. Nested runs unwind innermost first. Use only where
    // the caller needs the answer before going on.
    ModalResponse runModal(Gtk::Window& window);
    // Ends the innermost modal run still waiting.
    void stopModal(ModalResponse response = kModalResponseStop);
    // Ends the modal run of that window.
    void stopModal(Gtk::Window& window, ModalResponse response);
    void abortModal() { stopModal(kModalResponseAbort); }
    bool isRunningModal() const { return !modalSessions_.empty(); }

    ZRApplication(const ZRApplication&) = delete;
    ZRApplication& operator=(const ZRApplication&) = delete;

private:
    struct ModalSession {
        Gtk::Window* window = nullptr;
        Glib::RefPtr<Glib::MainLoop> loop;
        ModalResponse response = kModalResponseAbort;
        bool finished = false;
    };

    ZRApplication() = default;

    void onStartup();
    void onActivate();
    void onOpen(const std::vector<Glib::RefPtr<Gio::File>>& files);
    void finishLaunchingIfNeeded();
    void openURIs(const std::vector<std::string>& uris);
    void watchWindow(Gtk::Window* window);
    void scheduleLastWindowCheck();
    void checkLastWindowClosed();
    void finishTermination();
    static void finishModalSession(ModalSession& session, ModalResponse response);

    std::string applicationID_ = kApplicationID;
    Glib::RefPtr<Gtk::Application> application_;
    DelegateFactory delegateFactory_;
    std::unique_ptr<ZRApplicationDelegate> delegate_;
    ActivationPolicy activationPolicy_ = ActivationPolicy::Regular;
    Gtk::Window* mainWindow_ = nullptr;
    sigc::notifiable mainWindowWatch_;
    bool finishedLaunching_ = false;
    bool terminating_ = false;
    bool terminationPending_ = false;
    bool askingToTerminate_ = false;
    bool held_ = false;
    bool sawVisibleWindow_ = false;
    bool lastWindowCheckScheduled_ = false;
    std::vector<ModalSession*> modalSessions_;
    std::vector<unsigned> signalSources_;
};

// The application's side of the launch, reopen and quit. Every call runs on
// the main thread; the order is ZRApplication's.
class ZRApplicationDelegate {
public:
    virtual ~ZRApplicationDelegate() = default;

    virtual void applicationWillFinishLaunching() {}
    virtual void applicationDidFinishLaunching() {}
    // URIs of files, and of schemes without a URL handler.
    virtual void applicationOpenURLs(const std::vector<std::string>& urls) {}
    virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) { return true; }
    // Under the regular policy only.
    virtual bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
    virtual ZRApplication::TerminateReply applicationShouldTerminate() {
        return ZRApplication::TerminateReply::Now;
    }
    virtual void applicationWillTerminate() {}
};
