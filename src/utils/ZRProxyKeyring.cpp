/*
 * Keeps one password in the keyring through libsecret and passes the proxy, with that password, to
 * WKWebsiteDataStore. storePassword feeds a queue from which writeNext starts one write at a time;
 * the write's callback calls finishWrite, which starts the next. Lookups do not pass through the
 * queue. restoreProxy joins the two halves: it looks the password up, puts it into
 * ZRCorePreferences and calls applyProxy, which reads the proxy from there.
 */
#include "utils/ZRProxyKeyring.h"

#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <vector>

#include "LumoraCore/ZRCorePreferences.h"
#include "WKCompatibility/WKWebView.h"
#include "ZRCore/ZRPreferences.h"

namespace ZRProxyKeyring {

namespace {

const SecretSchema* schema() {
    // The null name ends the attribute list. With SECRET_SCHEMA_NONE the schema's name takes part
    // in the matching, so an item of another schema with the same account is not found.
    static const SecretSchema made = {kSchemaName,
                                      SECRET_SCHEMA_NONE,
                                      {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
    return &made;
}

// Storing, clearing and looking up must all pass this same value; it is what makes a new password
// replace the old item instead of adding a second one.
constexpr const char* kAccount = "proxy";

using StoreCompletion = std::function<void(bool)>;
using LookupCompletion = std::function<void(std::optional<std::string>)>;

}  // namespace

namespace {

// Writes go one at a time: a removal searches before it deletes, so one sent
// before a store could finish after it and take the new password away. While
// a write runs only the latest password waits; superseded callers hear how
// the write that replaced theirs went.
struct WriteQueue {
    bool busy = false;
    std::optional<std::string> next;
    std::vector<StoreCompletion> waiting;
};

WriteQueue& writes() {
    static auto* queue = new WriteQueue();
    return *queue;
}

void writeNext();

// The next write starts before the callbacks run, so a callback that calls storePassword finds the
// queue settled: its password either waits behind that write or starts at once.
void finishWrite(std::vector<StoreCompletion> callbacks, bool stored) {
    writes().busy = false;
    writeNext();
    for (auto& callback : callbacks) {
        if (callback) {
            callback(stored);
        }
    }
}

void writeNext() {
    WriteQueue& queue = writes();
    if (queue.busy || !queue.next) {
        return;
    }
    queue.busy = true;
    const std::string password = std::move(*queue.next);
    // An optional that was moved from still holds a value, so without the reset a later writeNext
    // would take it for another write.
    queue.next.reset();
    auto* callbacks = new std::vector<StoreCompletion>(std::move(queue.waiting));
    queue.waiting.clear();
    if (password.empty()) {
        secret_password_clear(
            schema(), nullptr,
            [](GObject*, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::vector<StoreCompletion>> owned(
                    static_cast<std::vector<StoreCompletion>*>(data));
                GError* error = nullptr;
                secret_password_clear_finish(result, &error);
                // Clearing returns false without an error when no item matched, so the error
                // decides: removing a password that was never there counts as done.
                const bool cleared = error == nullptr;
                g_clear_error(&error);
                finishWrite(std::move(*owned), cleared);
            },
            callbacks, "account", kAccount, nullptr);
        return;
    }
    secret_password_store(
        schema(), SECRET_COLLECTION_DEFAULT, "Lumora proxy server password", password.c_str(), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::vector<StoreCompletion>> owned(
                static_cast<std::vector<StoreCompletion>*>(data));
            GError* error = nullptr;
            const bool stored = secret_password_store_finish(result, &error);
            g_clear_error(&error);
            finishWrite(std::move(*owned), stored);
        },
        callbacks, "account", kAccount, nullptr);
}

}  // namespace

// If A is being written when B and then C arrive, C overwrites B in the queue: A's callback hears
// how A went, and those of B and C both hear how C went.
void storePassword(const std::string& password, std::function<void(bool stored)> done) {
    WriteQueue& queue = writes();
    queue.next = password;
    queue.waiting.push_back(std::move(done));
    writeNext();
}

void lookupPassword(std::function<void(std::optional<std::string> password)> done) {
    secret_password_lookup(
        schema(), nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            std::unique_ptr<LookupCompletion> callback(static_cast<LookupCompletion*>(data));
            GError* error = nullptr;
            // A missing item and a failed lookup both give null, and the caller gets nothing in
            // either case.
            gchar* found = secret_password_lookup_finish(result, &error);
            g_clear_error(&error);
            std::optional<std::string> password;
            if (found) {
                password = std::string(found);
                secret_password_free(found);
            }
            (*callback)(std::move(password));
        },
        new LookupCompletion(std::move(done)), "account", kAccount, nullptr);
}

void applyProxy() {
    const auto proxy = ZRCorePreferences::proxyWithPassword();
    if (!proxy) {
        WKWebsiteDataStore::setProxy(std::nullopt);
        return;
    }
    std::optional<WKURLCredential> credential;
    // Without a password there is nothing to answer with: the proxy's refusal shows.
    if (proxy->credentials && !proxy->credentials->password.empty()) {
        credential = WKURLCredential{proxy->credentials->user, proxy->credentials->password,
                                     WKURLCredential::Persistence::forSession};
    }
    WKWebsiteDataStore::setProxy(proxy->proxyURL(), std::move(credential));
}

void restoreProxy(std::function<void()> done) {
    const auto stored = ZRPreferences::shared().get(ZRCorePreferences::proxy);
    // A proxy without a user needs no keyring, so this branch clears the engine's password and
    // runs done before restoreProxy returns.
    if (!stored || !stored->credentials) {
        ZRCorePreferences::setProxyPassword({});
        applyProxy();
        if (done) {
            done();
        }
        return;
    }
    // Until the keyring answers, pages go through the proxy without a log-in.
    ZRCorePreferences::setProxyPassword({});
    applyProxy();
    lookupPassword([done = std::move(done)](std::optional<std::string> password) {
        // A password that was not found becomes an empty text, which applyProxy takes as having no
        // log-in to offer.
        ZRCorePreferences::setProxyPassword(password.value_or(std::string()));
        applyProxy();
        if (done) {
            done();
        }
    });
}

}  // namespace ZRProxyKeyring
