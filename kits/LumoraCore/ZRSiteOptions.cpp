/*
 * Keeps per-class settings for downloader classes in one process-wide table: a provider of
 * options, a URL host and an adult-site mark. Entries are keyed by the class object's address, so
 * an equal copy elsewhere counts as another class, and they stay until cleared or forgotten. One
 * mutex guards the three containers, so calls may come from several threads.
 */
#include "LumoraCore/ZRSiteOptions.h"

#include <map>
#include <mutex>
#include <set>

namespace {

struct Table {
    std::mutex mutex;
    std::map<const ZRDownloaderClass*, ZRSiteOptions::Provider> providers;
    std::set<const ZRDownloaderClass*> adultSites;
    std::map<const ZRDownloaderClass*, std::string> hosts;
};

Table& table() {
    // Not deleted, so code running during static destruction can still lock the mutex.
    static Table* shared = new Table;  // used until the process ends
    return *shared;
}

}  // namespace

namespace ZRSiteOptions {

void setSiteOptions(const ZRDownloaderClass& type, Provider provider) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    if (provider) {
        t.providers[&type] = std::move(provider);
    } else {
        // An empty provider unregisters the class; siteOptions then returns an empty list.
        t.providers.erase(&type);
    }
}

std::vector<ZRAnySiteOption> siteOptions(const ZRDownloaderClass& type) {
    Provider provider;
    {
        auto& t = table();
        std::lock_guard lock(t.mutex);
        if (auto it = t.providers.find(&type); it != t.providers.end()) {
            // Copied, so a concurrent replacement or forget cannot destroy the provider during its
            // call.
            provider = it->second;
        }
    }
    // Outside the lock: a provider may ask about other classes.
    return provider ? provider() : std::vector<ZRAnySiteOption>{};
}

void setURLHost(const ZRDownloaderClass& type, std::string host) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    t.hosts[&type] = std::move(host);
}

std::string urlHost(const ZRDownloaderClass& type) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    const auto it = t.hosts.find(&type);
    // An unset host and one set to "" look the same to the caller.
    return it == t.hosts.end() ? std::string() : it->second;
}

void setAdultSite(const ZRDownloaderClass& type, bool isAdultSite) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    if (isAdultSite) {
        t.adultSites.insert(&type);
    } else {
        t.adultSites.erase(&type);
    }
}

bool isAdultSite(const ZRDownloaderClass& type) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    return t.adultSites.contains(&type);
}

void forget(const ZRDownloaderClass& type) {
    auto& t = table();
    std::lock_guard lock(t.mutex);
    // Erasing an absent key does nothing, so a class with no settings is fine here.
    t.providers.erase(&type);
    t.adultSites.erase(&type);
    t.hosts.erase(&type);
}

}  // namespace ZRSiteOptions
