/*
 * Lists and removes website data by kind and by record name, translating between the module's kind
 * bits and WebKit's type flags through one table. Listing and removal both begin with an
 * asynchronous fetch of WebKit's records. Whoever receives those records owns them: listing copies
 * them out and frees them, while removal picks some by name and holds the whole list until WebKit
 * is done.
 */
#include "webkit/WebsiteData.h"

#include <memory>
#include <set>
#include <utility>

namespace webkitmodule {

namespace {

struct Kind {
    unsigned bit;
    WebKitWebsiteDataTypes type;
};

// Read in both directions, by websiteDataTypes and by kindsOf, so a new kind needs just one more
// row. A bit or type without a row is silently left out of the translation.
constexpr Kind kKinds[] = {
    {WebKitModule::memoryCache, WEBKIT_WEBSITE_DATA_MEMORY_CACHE},
    {WebKitModule::diskCache, WEBKIT_WEBSITE_DATA_DISK_CACHE},
    {WebKitModule::fetchCache, WEBKIT_WEBSITE_DATA_DOM_CACHE},
    {WebKitModule::offlineCache, WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE},
    {WebKitModule::cookies, WEBKIT_WEBSITE_DATA_COOKIES},
    {WebKitModule::localStorage, WEBKIT_WEBSITE_DATA_LOCAL_STORAGE},
    {WebKitModule::sessionStorage, WEBKIT_WEBSITE_DATA_SESSION_STORAGE},
};

// The way back from WebKit's flags. A record with cookies and local storage gives the cookies and
// localStorage bits joined together, and no matching row gives 0.
unsigned kindsOf(WebKitWebsiteDataTypes types) {
    unsigned kinds = 0;
    for (const auto& kind : kKinds) {
        if (types & kind.type) {
            kinds |= kind.bit;
        }
    }
    return kinds;
}

using Records = GList*;  // of WebKitWebsiteData, each with a reference

// The session's records of those types; nullptr when there are none or on error.
void fetch(WebKitNetworkSession* session, WebKitWebsiteDataTypes types,
           std::function<void(Records)> completion) {
    using Completion = std::function<void(Records)>;
    webkit_website_data_manager_fetch(
        webkit_network_session_get_website_data_manager(session), types, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Owns the function allocated for the call below and frees it when the callback
            // returns.
            std::unique_ptr<Completion> callback(static_cast<Completion*>(data));
            GError* error = nullptr;
            // The list passes to this callback with a reference on each record, and from here to
            // the completion, which has to call freeRecords.
            GList* records =
                webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
            // The error is dropped, but the completion still runs, with a null list. GLib treats
            // that as an empty list, so the loops over it simply do nothing.
            if (error) {
                g_error_free(error);
            }
            (*callback)(records);
        },
        new Completion(std::move(completion)));
}

// Drops one reference per record and frees the list nodes. A null list is fine.
void freeRecords(Records records) {
    g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
}

}  // namespace

// Bits are gathered in an unsigned and cast once at the end, since C++ does not turn an integer
// back into an enum by itself. With kinds 0 the result has no types set.
WebKitWebsiteDataTypes websiteDataTypes(unsigned kinds) {
    unsigned types = 0;
    for (const auto& kind : kKinds) {
        if (kinds & kind.bit) {
            types |= kind.type;
        }
    }
    return WebKitWebsiteDataTypes(types);
}

// The completion must be callable, as it is run without a test for an empty function. A failed
// fetch gives an empty list, just like a session with no data.
void fetchWebsiteData(WebKitNetworkSession* session, unsigned kinds,
                      std::function<void(std::vector<WebKitModule::WebsiteDataRecord>)> completion) {
    if (!session) {
        completion({});
        return;
    }
    const WebKitWebsiteDataTypes types = websiteDataTypes(kinds);
    fetch(session, types, [types, completion = std::move(completion)](Records records) {
        std::vector<WebKitModule::WebsiteDataRecord> list;
        for (GList* item = records; item; item = item->next) {
            auto* record = static_cast<WebKitWebsiteData*>(item->data);
            const char* name = webkit_website_data_get_name(record);
            // The mask keeps the answer to what was asked. If only cookies were requested and a
            // record also reports disk cache, its kinds hold the cookies bit alone. A record
            // without a name is listed under an empty one.
            list.push_back({name ? name : "",
                            kindsOf(WebKitWebsiteDataTypes(webkit_website_data_get_types(record) & types))});
        }
        // Names and kinds are copied by now, so the records are released before the caller's code
        // runs.
        freeRecords(records);
        completion(std::move(list));
    });
}

// Fetches the current records, keeps those whose names are wanted, and removes them. The
// completion may be empty and gets no result, so a failed fetch or removal looks the same as a
// successful one.
void removeWebsiteData(WebKitNetworkSession* session, unsigned kinds, const std::vector<std::string>& names,
                       std::function<void()> completion) {
    using Completion = std::function<void()>;
    if (!session || names.empty()) {
        if (completion) {
            completion();
        }
        return;
    }
    const WebKitWebsiteDataTypes types = websiteDataTypes(kinds);
    // WebKit removes by its own records: the current ones of those names.
    fetch(session, types,
          [session, types, wanted = std::set<std::string>(names.begin(), names.end()),
           completion = std::move(completion)](Records records) mutable {
              // This second list only borrows the records: its nodes take no references, and the
              // fetched list keeps the records alive. Prepending avoids a walk to the end, and the
              // order does not matter.
              GList* chosen = nullptr;
              for (GList* item = records; item; item = item->next) {
                  auto* record = static_cast<WebKitWebsiteData*>(item->data);
                  const char* name = webkit_website_data_get_name(record);
                  if (name && wanted.count(name)) {
                      chosen = g_list_prepend(chosen, record);
                  }
              }
              // Names that match no record are not an error. There is nothing to remove, so the
              // work ends here.
              if (!chosen) {
                  freeRecords(records);
                  if (completion) {
                      completion();
                  }
                  return;
              }
              // Carries the fetched list and the completion over to the removal's callback, so the
              // records keep their references until WebKit has finished.
              struct Removal {
                  Records records;
                  Completion completion;
              };
              // Only the given types are removed from the chosen records. With names {"a.org"} and
              // the cookies kind, a.org loses its cookies but keeps its local storage, and a
              // record for b.org is untouched.
              webkit_website_data_manager_remove(
                  webkit_network_session_get_website_data_manager(session), types, chosen, nullptr,
                  [](GObject* source, GAsyncResult* result, gpointer data) {
                      std::unique_ptr<Removal> removal(static_cast<Removal*>(data));
                      webkit_website_data_manager_remove_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                                nullptr);
                      freeRecords(removal->records);
                      if (removal->completion) {
                          removal->completion();
                      }
                  },
                  new Removal{records, std::move(completion)});
              // Frees just the borrowed list's nodes. Unreferencing the records here as well would
              // release them twice, as the callback above does that through the full list.
              g_list_free(chosen);
          });
}

}  // namespace webkitmodule
