/*
 * Takes a suspend inhibit when an assertion is created and gives it back once, by stop(), by the
 * timeout or by destruction, whichever comes first. The cookie ties these together: nonzero means
 * held, and zeroing it turns later stops into no-ops. Both directions go through a replaceable
 * pair of functions before falling back to the running application.
 */
#include "ZRCoreUI/ZRPowerAssertion.h"

#include <glibmm/main.h>
#include <gtk/gtk.h>

#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRApplication.h"

namespace {

ZRPowerAssertion::Inhibitor& testInhibitor() {
    // Never deleted, so an assertion that dies during static destruction can still reach it.
    static auto* inhibitor = new ZRPowerAssertion::Inhibitor();
    return *inhibitor;
}

unsigned inhibit(const std::string& reason) {
    if (testInhibitor().inhibit) {
        return testInhibitor().inhibit(reason);
    }
    const auto& application = ZRApplication::shared().gtkApplication();
    if (!application) {
        // Zero is the failure value, which create() turns into a null result.
        return 0;
    }
    return gtk_application_inhibit(application->gobj(), nullptr, GTK_APPLICATION_INHIBIT_SUSPEND,
                                   reason.c_str());
}

void uninhibit(unsigned cookie) {
    if (testInhibitor().uninhibit) {
        testInhibitor().uninhibit(cookie);
        return;
    }
    if (const auto& application = ZRApplication::shared().gtkApplication()) {
        application->uninhibit(cookie);
    }
}

}  // namespace

std::unique_ptr<ZRPowerAssertion> ZRPowerAssertion::create(const std::string& name, double timeout,
                                                           const std::string& reason) {
    const unsigned cookie = inhibit(reason.empty() ? name : reason);
    if (cookie == 0) {
        ZRDebugLog("Could not keep the computer awake for " + name);
        return nullptr;
    }
    std::unique_ptr<ZRPowerAssertion> assertion(new ZRPowerAssertion(name, cookie));
    if (timeout > 0) {
        // The timer may fire after the assertion is gone. alive_ dies with its owner, so a failed
        // lock means raw dangles and must not be touched.
        std::weak_ptr<bool> alive = assertion->alive_;
        ZRPowerAssertion* raw = assertion.get();
        Glib::signal_timeout().connect_once(
            [alive, raw] {
                if (alive.lock()) {
                    raw->stop();
                }
            },
            static_cast<unsigned>(timeout * 1000));
    }
    return assertion;
}

ZRPowerAssertion::~ZRPowerAssertion() {
    stop();
}

void ZRPowerAssertion::stop() {
    if (cookie_ != 0) {
        uninhibit(cookie_);
        cookie_ = 0;
    }
}

void ZRPowerAssertion::setInhibitorForTesting(Inhibitor inhibitor) {
    testInhibitor() = std::move(inhibitor);
}
