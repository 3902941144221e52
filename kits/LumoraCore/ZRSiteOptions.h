#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct ZRDownloaderClass;

// A site whose downloads can go through a forwarded address.
class ZRIPForwardingSite {
public:
    virtual ~ZRIPForwardingSite() = default;
    virtual bool isIPForwardingEnabled() const = 0;
    virtual void setIPForwardingEnabled(bool enabled) = 0;
    // The forwarded address as text ("203.0.113.7"); empty while there is none.
    virtual std::string currentIPAddress() const = 0;
    // Asks the site's service for a new address. It waits on the network:
    // call it on a worker, never on the main thread.
    virtual void refreshIPAddress() = 0;
};

// The options a site class declares, each of one kind below, held as a
// ZRAnySiteOption. Their accessors read and write the site's own settings.
namespace ZRSiteOption {

struct Boolean {
    std::string displayName;
    std::function<bool()> get;
    std::function<void(bool)> set;
};

struct Integer {
    std::string displayName;
    std::function<std::int64_t()> get;
    std::function<void(std::int64_t)> set;
};

struct Enumerable {
    struct Value {
        std::string identifier;
        std::string displayText;
        std::string humanReadableDescription() const { return displayText; }
        friend bool operator==(const Value&, const Value&) = default;
    };
    std::string displayName;
    std::vector<Value> values;
    std::function<Value()> get;
    std::function<void(Value)> set;
};

struct IPForwarding {
    std::string displayName;
    std::shared_ptr<ZRIPForwardingSite> siteClass;
};

}  // namespace ZRSiteOption

// One of the kinds above, or a kind a newer engine adds.
using ZRAnySiteOption = std::any;

// What the engine knows of its site classes beyond downloading: the options
// they declare, their host and whether they are adult sites. Any thread.
namespace ZRSiteOptions {

using Provider = std::function<std::vector<ZRAnySiteOption>()>;

// The class's options come from the provider from now on; an empty one takes them away.
void setSiteOptions(const ZRDownloaderClass& type, Provider provider);
// The options the class declares now, in its order; none for a class without.
std::vector<ZRAnySiteOption> siteOptions(const ZRDownloaderClass& type);

// The site's host name ("videos.example"); empty for classes of no one site.
void setURLHost(const ZRDownloaderClass& type, std::string host);
std::string urlHost(const ZRDownloaderClass& type);

void setAdultSite(const ZRDownloaderClass& type, bool isAdultSite);
bool isAdultSite(const ZRDownloaderClass& type);

// Forgets all of a class (a class that goes away, tests).
void forget(const ZRDownloaderClass& type);

}  // namespace ZRSiteOptions
