/*
 * Runs one release check at a time and turns the answer into a CheckResult. startCheck refuses an
 * unacceptable address, collects the body up to a size limit and, when the request ends, passes it
 * through resultOf and evaluateFeed. The two public checks share that path; checkForUpdates adds
 * an alert, shown before the completion runs. checking_ is set just before the client starts and
 * cleared when its answer arrives, and it turns away a second check meanwhile. A failed check
 * leaves ZRMessageCenter's requiresUpdate as it was.
 */
#include "Updating/PLUpdateProvider.h"

#include <giomm/appinfo.h>
#include <nlohmann/json.hpp>

#include <memory>

#include "ZRCore/Dispatch.h"
#include "ZRCore/Localization.h"
#include "ZRCore/URL.h"
#include "ZRCore/ZRApplicationSetup.h"
#include "ZRCore/ZRLog.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRCoreUI/ZRMessageCenter.h"

namespace {

// The text with %1, %2, ... replaced in order; a translation that leaves one
// out just shows less.
std::string formatted(std::string text, const std::vector<std::string>& arguments) {
    // Each round replaces the first occurrence of its marker: with {"1.5.0", "1.4.2"}, "Lumora %1
    // is available; you have %2" becomes "Lumora 1.5.0 is available; you have 1.4.2".
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string marker = "%" + std::to_string(i + 1);
        if (const auto at = text.find(marker); at != std::string::npos) {
            text.replace(at, marker.size(), arguments[i]);
        }
    }
    return text;
}

bool isLoopbackHost(const std::string& host) {
    return host == "127.0.0.1" || host == "::1" || host == "[::1]" || host == "localhost";
}

// Sets the outcome and the two texts; version, address and notes stay empty and requiresUpdate
// stays false.
PLUpdateProvider::CheckResult failure(std::string informativeText) {
    PLUpdateProvider::CheckResult result;
    result.outcome = PLUpdateProvider::CheckResult::Outcome::failed;
    result.messageText = Localized("Could not check for updates.");
    result.informativeText = std::move(informativeText);
    return result;
}

PLUpdateProvider::CheckResult unreadableFeed() {
    return failure(
        Localized("The update server sent information that Lumora cannot read. Please try again later."));
}

}  // namespace

PLUpdateProvider& PLUpdateProvider::shared() {
    // Never deleted, so the this pointer captured by requests and alerts stays valid until the
    // process ends.
    static auto* provider = new PLUpdateProvider();
    return *provider;
}

PLUpdateProvider::PLUpdateProvider()
    : opener_([](const std::string& address) {
          try {
              Gio::AppInfo::launch_default_for_uri(address);
              return true;
          } catch (const Glib::Error& error) {
              ZRLog("Cannot open " + address + ": " + std::string(error.what()));
              return false;
          }
      }) {}

void PLUpdateProvider::setURLOpener(URLOpener opener) {
    opener_ = std::move(opener);
}

// The pointer is not owned and must stay valid while checks use it; null makes startCheck take the
// shared client.
void PLUpdateProvider::setHTTPClient(ZRHTTPClient* client) {
    client_ = client;
}

bool PLUpdateProvider::automaticallyChecksForUpdates() const {
    return ZRPreferences::shared().get(kAutomaticallyChecksForUpdatesKey);
}

void PLUpdateProvider::setAutomaticallyChecksForUpdates(bool enabled) {
    ZRPreferences::shared().perform([enabled](ZRPreferences& preferences) {
        preferences.set(kAutomaticallyChecksForUpdatesKey, enabled);
    });
}

bool PLUpdateProvider::automaticallyDownloadsUpdates() const {
    return ZRPreferences::shared().get(kAutomaticallyDownloadsUpdatesKey);
}

void PLUpdateProvider::setAutomaticallyDownloadsUpdates(bool enabled) {
    ZRPreferences::shared().perform([enabled](ZRPreferences& preferences) {
        preferences.set(kAutomaticallyDownloadsUpdatesKey, enabled);
    });
}

std::string PLUpdateProvider::currentVersion() const {
    return ZRApplicationSetup::shared().version();
}

// Splits at the dots and reads each part as a decimal number. "v1.4.2" loses its "v" and gives {1,
// 4, 2}; "1..2", "1." and "1.4-beta" give nothing, since an empty part or a character other than a
// digit ends the reading.
std::optional<std::vector<unsigned>> PLUpdateProvider::parseVersion(std::string_view text) {
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) {
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 64) {
        return std::nullopt;
    }
    std::vector<unsigned> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part =
            text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        // Nine digits reach at most 999,999,999, which fits a 32-bit unsigned; a tenth could
        // overflow the sum below.
        if (part.empty() || part.size() > 9) {
            return std::nullopt;
        }
        unsigned value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        parts.push_back(value);
        if (dot == std::string_view::npos) {
            break;
        }
        // After a trailing dot, start equals the text's length; substr still accepts that and
        // returns an empty part, which the next round rejects.
        start = dot + 1;
    }
    return parts;
}

// The first differing part decides, compared as a number: {1, 10} is newer than {1, 9}, although
// as text it would sort before it. {1, 2} against {1, 2, 1} compares 0 with 1 in the third place
// and gives -1.
int PLUpdateProvider::compareVersions(const std::vector<unsigned>& a, const std::vector<unsigned>& b) {
    const std::size_t count = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned left = i < a.size() ? a[i] : 0;
        const unsigned right = i < b.size() ? b[i] : 0;
        if (left != right) {
            return left < right ? -1 : 1;
        }
    }
    return 0;
}

bool PLUpdateProvider::isAcceptableFeedAddress(std::string_view address) {
    auto url = URL::fromString(address);
    if (!url || !url->host() || url->host()->empty()) {
        return false;
    }
    const std::string scheme = url->scheme();
    if (scheme == "https") {
        return true;
    }
    return scheme == "http" && isLoopbackHost(*url->host());
}

// Only a missing or malformed "version" makes the whole feed unreadable. The other fields are
// optional, and one of the wrong type or with an unusable value is passed over while the rest
// still counts.
PLUpdateProvider::CheckResult PLUpdateProvider::evaluateFeed(std::string_view body) const {
    nlohmann::json feed;
    try {
        feed = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception&) {
        return unreadableFeed();
    }
    // The order matters: contains is asked before the subscript, because operator[] on a non-const
    // object would insert a null member for a missing key.
    if (!feed.is_object() || !feed.contains("version") || !feed["version"].is_string()) {
        return unreadableFeed();
    }
    const std::string latestText = feed["version"].get<std::string>();
    const auto latest = parseVersion(latestText);
    if (!latest) {
        return unreadableFeed();
    }
    // Empty when the running program's own version cannot be parsed. The minimum version then has
    // nothing to be compared with, and a readable feed is reported as an available update.
    const auto current = parseVersion(currentVersion());
    CheckResult result;
    result.latestVersion = latestText;
    if (auto notes = feed.find("notes"); notes != feed.end() && notes->is_string()) {
        result.releaseNotes = notes->get<std::string>();
    }
    if (auto address = feed.find("url"); address != feed.end() && address->is_string()) {
        const std::string text = address->get<std::string>();
        auto url = URL::fromString(text);
        if (url && url->scheme() == "https") {
            // Without an accepted address downloadAddress stays empty; an update is still
            // announced, but presentAlert offers no download button.
            result.downloadAddress = text;
        } else {
            ZRLog("Ignoring the release feed's download address: it is not an https address.");
        }
    }
    if (auto minimum = feed.find("minimumVersion"); minimum != feed.end()) {
        const auto oldestWorking =
            minimum->is_string() ? parseVersion(minimum->get<std::string>()) : std::nullopt;
        if (!oldestWorking) {
            // With 1.4.2 running, a minimum of "1.4.3" requires the update, while "1.4.2" or
            // "1.3.0" does not.
            ZRLog("Ignoring the release feed's minimum version: it is not a version.");
        } else if (current && compareVersions(*current, *oldestWorking) < 0) {
            result.requiresUpdate = true;
        }
    }
    // With 1.4.2 running, a feed version of "1.5" is an update, while "1.4.2" and the older "1.4"
    // both count as up to date.
    if (!current || compareVersions(*latest, *current) > 0) {
        result.outcome = CheckResult::Outcome::updateAvailable;
        result.messageText = Localized("A new version of Lumora is available!");
        result.informativeText =
            result.requiresUpdate
                ? formatted(Localized("Lumora %1 is available; you have %2, which no longer works with the "
                                      "sites Lumora supports. Update it through your package manager or "
                                      "download it from the Lumora website."),
                            {latestText, currentVersion()})
                : formatted(Localized("Lumora %1 is available; you have %2. Update it through your package "
                                      "manager or download it from the Lumora website."),
                            {latestText, currentVersion()});
    } else {
        result.outcome = CheckResult::Outcome::upToDate;
        result.messageText = Localized("You're up to date!");
        result.informativeText =
            formatted(Localized("Lumora %1 is currently the newest version available."), {currentVersion()});
    }
    return result;
}

// Tests from the outside in: transport error, status, final address, then the body. evaluateFeed
// sees a body only after the first three have passed.
PLUpdateProvider::CheckResult PLUpdateProvider::resultOf(const ZRHTTPClient::Result& result) const {
    if (result.error) {
        ZRLog("The update check failed: " + result.error->detail);
        return failure(formatted(Localized("The update server could not be reached (%1). Please check your "
                                           "Internet connection and try again."),
                                 {result.error->text}));
    }
    if (result.response.statusCode != 200) {
        ZRLog("The update server answered with status " + std::to_string(result.response.statusCode));
        return failure(
            formatted(Localized("The update server answered with the error %1. Please try again later."),
                      {std::to_string(result.response.statusCode)}));
    }
    // The setting was tested before the request, but a redirect can end elsewhere, so the address
    // that answered has to meet the same rule.
    if (!isAcceptableFeedAddress(result.response.url)) {
        ZRLog("The update feed was redirected to an address that is not secure; its answer is not used.");
        return failure(Localized("The update server redirected to an address that is not secure."));
    }
    return evaluateFeed(result.response.body);
}

// True means the completion will be called later, even if the check fails at once; false means it
// was dropped because another check is running.
bool PLUpdateProvider::startCheck(Completion completion) {
    if (checking_) {
        ZRLog("An update check is already running.");
        return false;
    }
    const std::string address = ZRPreferences::shared().get(kFeedAddressKey);
    if (!isAcceptableFeedAddress(address)) {
        ZRLog("The update feed address is not an https address: " + address);
        CheckResult result =
            failure(Localized("The address of the update server is not valid or not secure."));
        // Told later, like any other answer.
        DispatchQueue::main().async([completion = std::move(completion), result] {
            if (completion) {
                completion(result);
            }
        });
        return true;
    }
    // Set before the client starts, so that the answer's handler, which clears it, runs after this
    // line however soon it comes.
    checking_ = true;
    auto request = ZRHTTPClient::Request::get(address);
    request.headers.set("Accept", "application/json");
    request.headers.set("User-Agent", "Lumora/" + currentVersion() + " (Linux)");
    request.timeout = std::chrono::seconds(30);
    request.totalTimeout = std::chrono::seconds(60);
    // The sink and the completion handler both outlive this function and share these two values,
    // hence the shared pointers.
    auto body = std::make_shared<std::string>();
    auto tooLarge = std::make_shared<bool>(false);
    request.bodySink = [body, tooLarge](std::string_view bytes) {
        // Tested before appending, so the body never exceeds the limit of 262,144 bytes: with
        // 262,000 collected, a chunk of 200 is refused whole.
        if (body->size() + bytes.size() > kMaximumFeedSize) {
            *tooLarge = true;
            return false;
        }
        body->append(bytes);
        return true;
    };
    ZRHTTPClient& client = client_ ? *client_ : ZRHTTPClient::shared();
    client.start(std::move(request), [this, body, tooLarge,
                                      completion = std::move(completion)](ZRHTTPClient::Result result) {
        // Cleared before the completion runs, so that the completion can start another check.
        checking_ = false;
        CheckResult outcome;
        // Looked at before the client's own result, so an oversized feed is reported as unreadable
        // whatever error the refused chunk leads to.
        if (*tooLarge) {
            ZRLog("The update feed is larger than " + std::to_string(kMaximumFeedSize) + " bytes.");
            outcome = unreadableFeed();
        } else {
            // The sink took the bytes, so they are put into the response, where resultOf expects
            // them.
            result.response.body = std::move(*body);
            outcome = resultOf(result);
        }
        // A feed that could not be read tells nothing either way.
        if (outcome.outcome != CheckResult::Outcome::failed) {
            ZRMessageCenter::shared().setRequiresUpdate(outcome.requiresUpdate);
        }
        if (completion) {
            completion(outcome);
        }
    });
    return true;
}

bool PLUpdateProvider::checkForUpdatesInBackground(Completion completion) {
    return startCheck(std::move(completion));
}

// The answer of startCheck is not passed on: while another check runs, neither the alert nor the
// completion follows.
void PLUpdateProvider::checkForUpdates(const void*, Completion completion) {
    startCheck([this, completion = std::move(completion)](const CheckResult& result) {
        presentAlert(result);
        if (completion) {
            completion(result);
        }
    });
}

void PLUpdateProvider::presentAlert(const CheckResult& result) {
    ZRAlert alert;
    alert.setMessageText(result.messageText);
    alert.setInformativeText(result.informativeText);
    const bool offersDownload =
        result.outcome == CheckResult::Outcome::updateAvailable && !result.downloadAddress.empty();
    alert.setAlertStyle(result.outcome == CheckResult::Outcome::failed ? ZRAlert::Style::Warning
                                                                       : ZRAlert::Style::Informational);
    if (offersDownload) {
        alert.addButton(Localized("Open Download Page"));
        alert.addButton(Localized("Later"));
    } else {
        alert.addOKButton();
    }
    // Copied because the response handler may run after result, a reference to the caller's
    // object, is gone.
    const std::string address = result.downloadAddress;
    alert.show([this, offersDownload, address](int response) {
        // The first button opens the page only when it was added as the download button; the plain
        // OK alert must not open an address.
        if (offersDownload && response == ZRAlert::kFirstButtonReturn && opener_) {
            opener_(address);
        }
    });
}
