#include "src/support/AppTestSupport.h"

#include <gtest/gtest.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/messagedialog.h>

#include <algorithm>
#include <memory>

#include "LumoraCore/CustomIntegrationDownloader.h"
#include "LumoraCore/CustomIntegrationRegistry.h"
#include "Updating/PLUpdateProvider.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRApplication.h"
#include "testkit/PrivateBus.h"
#include "testkit/TestEnvironment.h"
#include "ui/intro/ZRIntroWindowController.h"
#include "ui/main_window/ZRLumoraDockProgress.h"
#include "ui/main_window/ZRProgressManager.h"
#include "ui/preferences/custom_integrations/CustomIntegrationsOnlineRegistry.h"

namespace apptest {

URL url(const std::string& text) {
    auto parsed = URL::fromString(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(*URL::fromString("http://invalid.invalid/"));
}

namespace {

// Each test finds the preferences, the engine's queue and the other shared
// state as a new launch does, and the session bus that the application's
// shared instances keep is one for all tests.
const bool g_isolationRegistered = [] {
    testkit::addTestStartHook([] {
        ZRPreferences::resetSharedForTesting();
        ZRDownloadsController::resetSharedForTesting();
        // The engine tells the progress manager, as in a launched application.
        ZRDownloadsController::shared().setDelegate(&ZRProgressManager::shared());
        ZRLumoraDockProgress::resetSharedForTesting();
        CustomIntegrationRegistry::resetSharedForTesting();
        CustomIntegrationDownloader::uninstall();
        // A profile that has seen the introduction, which would wait for the user.
        ZRPreferences::shared().set(ZRIntroWindowController::kFirstLaunchKey, true);
        ZRIntroWindowController::resetSharedForTesting();
        // Windows that check for updates by themselves (the report pane) ask
        // a port where nothing answers, never the maker's server.
        ZRPreferences::shared().set(PLUpdateProvider::kFeedAddressKey,
                                    std::string("http://127.0.0.1:9/release.json"));
        // The launch's look at the integration registry asks nowhere real either.
        CustomIntegrationsOnlineRegistry::resetSharedForTesting();
        ZRPreferences::shared().set(CustomIntegrationsOnlineRegistry::kBaseAddressKey,
                                    std::string("http://127.0.0.1:9/"));
    });
    testkit::PrivateBus::useProcessBus();
    return true;
}();

}  // namespace

void dismissAlerts() {
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        if (auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window); dialog && dialog->get_visible()) {
            dialog->set_visible(false);
        }
    }
    testkit::runMainLoopUntilIdle();
}

bool waitFor(const std::function<bool()>& condition, int seconds) {
    return testkit::runMainLoopUntil(condition, std::chrono::seconds(seconds));
}

namespace {

void collect(Gtk::Widget& widget, std::vector<Gtk::Button*>& buttons, Gtk::Entry*& entry) {
    for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* button = dynamic_cast<Gtk::Button*>(child)) {
            buttons.push_back(button);
        } else if (auto* field = dynamic_cast<Gtk::Entry*>(child)) {
            entry = field;
        } else {
            collect(*child, buttons, entry);
        }
    }
}

}  // namespace

namespace {
std::string nextAnswererKey() {
    static std::size_t made = 0;
    return "apptest-answered-" + std::to_string(++made);
}
}  // namespace

AlertAnswerer::AlertAnswerer(std::vector<Answer> answers)
    : answers_(std::move(answers)), handledKey_(nextAnswererKey()) {
    timer_ = Glib::signal_timeout().connect([this] { return poll(); }, 10);
}

AlertAnswerer::~AlertAnswerer() {
    timer_.disconnect();
}

bool AlertAnswerer::poll() {
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        auto* dialog = dynamic_cast<Gtk::MessageDialog*>(window);
        if (!dialog || !dialog->get_visible() ||
            g_object_get_data(G_OBJECT(dialog->gobj()), handledKey_.c_str())) {
            continue;
        }
        std::vector<Gtk::Button*> buttons;
        Gtk::Entry* entry = nullptr;
        collect(*dialog, buttons, entry);
        Seen seen;
        seen.message = dialog->property_text().get_value();
        seen.informative = dialog->property_secondary_text().get_value();
        for (auto* button : buttons) {
            seen.buttons.push_back(button->get_label());
        }
        auto* main = ZRApplication::shared().mainWindow();
        seen.modalToMainWindow = main && dialog->get_transient_for() == main;
        if (answered_ >= answers_.size()) {
            continue;  // no answer yet: look again next time
        }
        const Answer& answer = answers_[answered_];
        auto it = std::find_if(buttons.begin(), buttons.end(), [&](Gtk::Button* button) {
            return std::string(button->get_label()) == answer.button;
        });
        if (it == buttons.end()) {
            ADD_FAILURE() << "no button \"" << answer.button << "\" in the alert \"" << seen.message << "\"";
            continue;
        }
        if (answer.text && entry) {
            entry->set_text(*answer.text);
        }
        g_object_set_data(G_OBJECT(dialog->gobj()), handledKey_.c_str(), GINT_TO_POINTER(1));
        seen_.push_back(std::move(seen));
        ++answered_;
        // From a source of its own: what the answer does may run another
        // modal alert, which this timer has to be free to answer.
        Glib::RefPtr<Gtk::Button> button = Glib::make_refptr_for_instance(*it);
        button->reference();
        Glib::signal_idle().connect_once([button] { g_signal_emit_by_name(button->gobj(), "clicked"); });
        return true;
    }
    return true;
}

std::vector<std::string> RecordingEngineDelegate::failedLinks() const {
    std::vector<std::string> links;
    for (const auto& batch : failedBatches) {
        for (const auto& link : batch) {
            links.push_back(link.url.absoluteString());
        }
    }
    return links;
}

}  // namespace apptest
