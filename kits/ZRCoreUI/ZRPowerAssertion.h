#pragma once

#include <functional>
#include <memory>
#include <string>

// Keeps the computer from suspending while it lives: the running
// application's inhibit of suspend (logind or the desktop portal behind
// Gtk::Application::inhibit), with a reason the desktop may show the user.
// Main thread only.
class ZRPowerAssertion {
public:
    // What actually inhibits: returns a cookie, 0 when the inhibit failed.
    struct Inhibitor {
        std::function<unsigned(const std::string& reason)> inhibit;
        std::function<void(unsigned cookie)> uninhibit;
    };

    // Null when the assertion could not be taken (no running application, or
    // the desktop refused). A timeout above 0 seconds stops it by itself then.
    static std::unique_ptr<ZRPowerAssertion> create(const std::string& name, double timeout,
                                                    const std::string& reason);

    ~ZRPowerAssertion();
    ZRPowerAssertion(const ZRPowerAssertion&) = delete;
    ZRPowerAssertion& operator=(const ZRPowerAssertion&) = delete;

    const std::string& name() const { return name_; }
    bool isActive() const { return cookie_ != 0; }
    // Releases the inhibit; later calls do nothing.
    void stop();

    // Whatever the assertion was taken for; held weakly.
    std::weak_ptr<const void> context;

    // Replaces the application's inhibit (tests); an empty one restores it.
    static void setInhibitorForTesting(Inhibitor inhibitor);

private:
    ZRPowerAssertion(std::string name, unsigned cookie) : name_(std::move(name)), cookie_(cookie) {}

    std::string name_;
    unsigned cookie_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
