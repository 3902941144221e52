#include "ZRCoreUI/ZRApplication.h"

#include <glib-unix.h>

#include <algorithm>
#include <csignal>

#include "ZRCore/Dispatch.h"
#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRURLHandler.h"

ZRApplication& ZRApplication::shared() {
    static auto* application = new ZRApplication();  // windows may still refer to it during exit
    return *application;
}

void ZRApplication::setApplicationID(std::string applicationID) {
    ZRAssert(!application_, "the application identifier cannot change while the application runs");
    applicationID_ = std::move(applicationID);
}

int ZRApplication::run(int argc, char** argv, DelegateFactory delegateFactory) {
    ZRAssert(DispatchQueue::isMainThread(), "the application runs on the main thread");
    ZRAssert(!application_, "the application is already running");
    delegateFactory_ = std::move(delegateFactory);
    finishedLaunching_ = false;
    terminating_ = false;
    terminationPending_ = false;
    askingToTerminate_ = false;
    sawVisibleWindow_ = false;

    application_ = Gtk::Application::create(applicationID_, Gio::Application::Flags::HANDLES_OPEN);
    application_->signal_startup().connect(sigc::mem_fun(*this, &ZRApplication::onStartup));
    application_->signal_activate().connect(sigc::mem_fun(*this, &ZRApplication::onActivate));
    application_->signal_open().connect(
        [this](const Gio::Application::type_vec_files& files, const Glib::ustring&) { onOpen(files); });
    application_->signal_window_added().connect([this](Gtk::Window* window) { watchWindow(window); });
    application_->signal_window_removed().connect([this](Gtk::Window*) { scheduleLastWindowCheck(); });
    // Windows and the menu bar leave before GTK lets go of the bus, or their
    // exports would keep the connection, and the bus with it, past the run.
    application_->signal_shutdown().connect(
        [this] {
            for (Gtk::Window* window : application_->get_windows()) {
                application_->remove_window(*window);
            }
            gtk_application_set_menubar(application_->gobj(), nullptr);
        },
        false);

    const int status = application_->run(argc, argv);

    for (unsigned source : signalSources_) {
        g_source_remove(source);
    }
    signalSources_.clear();
    if (held_) {
        held_ = false;
        application_->release();
    }
    // Windows hold the application; without them it leaves the bus now.
    for (Gtk::Window* window : application_->get_windows()) {
        application_->remove_window(*window);
    }
    // The delegate owns windows; they go while GTK still stands.
    delegate_.reset();
    delegateFactory_ = nullptr;
    application_.reset();
    finishedLaunching_ = false;
    terminating_ = false;
    terminationPending_ = false;
    return status;
}

void ZRApplication::onStartup() {
    // Only the primary instance starts up; a second launch forwards and exits.
    application_->hold();
    held_ = true;

    application_->add_action("quit", [this] { terminate(); });
    application_->set_accels_for_action("app.quit", {"<Primary>q"});

    auto onSignal = [](gpointer data) -> gboolean {
        auto* self = static_cast<ZRApplication*>(data);
        if (self->askingToTerminate_ || self->terminationPending_) {
            // Asked again while the delegate is still deciding: insist.
            self->finishTermination();
        } else {
            self->terminate();
        }
        return G_SOURCE_CONTINUE;
    };
    signalSources_.push_back(g_unix_signal_add(SIGTERM, onSignal, this));
    signalSources_.push_back(g_unix_signal_add(SIGINT, onSignal, this));

    if (delegateFactory_) {
        delegate_ = delegateFactory_();
    }
    if (delegate_) {
        delegate_->applicationWillFinishLaunching();
    }
}

void ZRApplication::onActivate() {
    if (!finishedLaunching_) {
        finishLaunchingIfNeeded();
        return;
    }
    const bool visible = hasVisibleWindows();
    const bool handle = delegate_ ? delegate_->applicationShouldHandleReopen(visible) : true;
    // The usual reopen: a visible main window comes to the front.
    if (handle && mainWindow_ && mainWindow_->get_visible()) {
        mainWindow_->present();
    }
}

void ZRApplication::onOpen(const std::vector<Glib::RefPtr<Gio::File>>& files) {
    std::vector<std::string> uris;
    uris.reserve(files.size());
    for (const auto& file : files) {
        uris.push_back(file->get_uri());
    }
    finishLaunchingIfNeeded();
    openURIs(uris);
}

void ZRApplication::finishLaunchingIfNeeded() {
    if (finishedLaunching_) {
        return;
    }
    finishedLaunching_ = true;
    if (delegate_) {
        delegate_->applicationDidFinishLaunching();
    }
    scheduleLastWindowCheck();
}

void ZRApplication::openURIs(const std::vector<std::string>& uris) {
    std::vector<std::string> others;
    for (const auto& uri : uris) {
        if (!ZRURLHandlerRegistry::shared().dispatchURL(uri)) {
            others.push_back(uri);
        }
    }
    if (!others.empty() && delegate_) {
        delegate_->applicationOpenURLs(others);
    }
}

void ZRApplication::terminate() {
    if (terminating_ || terminationPending_ || askingToTerminate_) {
        return;
    }
    TerminateReply reply = TerminateReply::Now;
    if (delegate_) {
        // The delegate may run a modal question; a second request meanwhile is ignored.
        askingToTerminate_ = true;
        reply = delegate_->applicationShouldTerminate();
        askingToTerminate_ = false;
    }
    switch (reply) {
        case TerminateReply::Now:
            finishTermination();
            break;
        case TerminateReply::Later:
            terminationPending_ = true;
            break;
        case TerminateReply::Cancel:
            break;
    }
}

void ZRApplication::replyToApplicationShouldTerminate(bool shouldTerminate) {
    if (!terminationPending_) {
        return;
    }
    terminationPending_ = false;
    if (shouldTerminate) {
        finishTermination();
    }
}

void ZRApplication::finishTermination() {
    if (terminating_) {
        return;
    }
    terminating_ = true;
    terminationPending_ = false;
    if (delegate_) {
        delegate_->applicationWillTerminate();
    }
    // Nested loops would keep the application's own loop from ever seeing the quit.
    for (ModalSession* session : modalSessions_) {
        finishModalSession(*session, kModalResponseAbort);
    }
    if (application_) {
        application_->quit();
    }
}

void ZRApplication::setActivationPolicy(ActivationPolicy policy) {
    activationPolicy_ = policy;
}

void ZRApplication::setMainWindow(Gtk::Window* window) {
    if (window == mainWindow_) {
        return;
    }
    if (mainWindow_) {
        mainWindow_->remove_destroy_notify_callback(&mainWindowWatch_);
    }
    mainWindow_ = window;
    if (mainWindow_) {
        // Told when the C++ window goes, whoever else still holds the GTK object.
        mainWindow_->add_destroy_notify_callback(
            &mainWindowWatch_, [](sigc::notifiable*) { ZRApplication::shared().mainWindow_ = nullptr; });
    }
}

std::vector<Gtk::Window*> ZRApplication::windows() const {
    if (!application_) {
        return {};
    }
    return application_->get_windows();
}

void ZRApplication::addWindow(Gtk::Window& window) {
    // GTK refuses windows before startup; outside run() (tests) a window stands alone.
    if (application_ && held_) {
        application_->add_window(window);
    }
}

bool ZRApplication::hasVisibleWindows() const {
    if (mainWindow_ && mainWindow_->get_visible()) {
        return true;
    }
    const auto all = windows();
    return std::any_of(all.begin(), all.end(), [](Gtk::Window* window) { return window->get_visible(); });
}

void ZRApplication::watchWindow(Gtk::Window* window) {
    // The application never goes away, so the handler may keep `this`.
    window->property_visible().signal_changed().connect([this] { scheduleLastWindowCheck(); });
    scheduleLastWindowCheck();
}

void ZRApplication::scheduleLastWindowCheck() {
    if (lastWindowCheckScheduled_) {
        return;
    }
    lastWindowCheckScheduled_ = true;
    // Later, so a window that replaces another in the same turn does not count
    // as the last one closing. An idle source of its own, not the main queue:
    // it must run during a main-queue item that runs a nested loop.
    Glib::signal_idle().connect_once([this] {
        lastWindowCheckScheduled_ = false;
        checkLastWindowClosed();
    });
}

void ZRApplication::checkLastWindowClosed() {
    if (!application_ || !finishedLaunching_ || terminating_) {
        return;
    }
    if (hasVisibleWindows()) {
        sawVisibleWindow_ = true;
        return;
    }
    if (!sawVisibleWindow_) {
        return;
    }
    sawVisibleWindow_ = false;
    if (activationPolicy_ != ActivationPolicy::Regular || !modalSessions_.empty()) {
        return;
    }
    if (!delegate_ || delegate_->applicationShouldTerminateAfterLastWindowClosed()) {
        terminate();
    }
}

ZRApplication::ModalResponse ZRApplication::runModal(Gtk::Window& window) {
    ZRAssert(DispatchQueue::isMainThread(), "modal runs happen on the main thread");
    ModalSession session;
    session.window = &window;
    session.loop = Glib::MainLoop::create(false);
    if (terminating_) {
        return kModalResponseAbort;
    }
    modalSessions_.push_back(&session);
    auto hidden = window.property_visible().signal_changed().connect([&session, &window] {
        if (!window.get_visible()) {
            finishModalSession(session, kModalResponseAbort);
        }
    });
    window.set_modal(true);
    window.present();
    if (!session.finished) {
        session.loop->run();
    }
    hidden.disconnect();
    std::erase(modalSessions_, &session);
    return session.response;
}

void ZRApplication::stopModal(ModalResponse response) {
    for (auto it = modalSessions_.rbegin(); it != modalSessions_.rend(); ++it) {
        if (!(*it)->finished) {
            finishModalSession(**it, response);
            return;
        }
    }
}

void ZRApplication::stopModal(Gtk::Window& window, ModalResponse response) {
    for (auto it = modalSessions_.rbegin(); it != modalSessions_.rend(); ++it) {
        if ((*it)->window == &window && !(*it)->finished) {
            finishModalSession(**it, response);
            return;
        }
    }
}

void ZRApplication::finishModalSession(ModalSession& session, ModalResponse response) {
    if (session.finished) {
        return;
    }
    session.finished = true;
    session.response = response;
    session.loop->quit();
}
