#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ZRCore/PropertyList.h"

// The notifications of finished and failed downloads. They are sent through
// the application (Gio::Notification), so the desktop's notification service
// shows them and their buttons run application actions.
//
// A button's action is named by its identifier below ("app." + identifier)
// and its target is a dictionary (a{sv}) that carries the download's uuid and,
// for a failed download, kFailedKey. Nothing else is taken from a target:
// path, source URL and outcome come from Lumora's records of that uuid, the
// engine's queue and the notices it sent (kept on disk), so the buttons work
// in a later run too. While a window of Lumora's is in front, notices are
// sent with low priority: they reach the list without a banner.
namespace ZRUserNotifications {

inline constexpr const char* kOpenActionIdentifier = "com.quenbright.Lumora.Open";
inline constexpr const char* kRevealInFinderActionIdentifier = "com.quenbright.Lumora.RevealInFinder";
inline constexpr const char* kRetryActionIdentifier = "com.quenbright.Lumora.Retry";
// A click on the notification itself.
inline constexpr const char* kDefaultActionIdentifier = "com.quenbright.Lumora.DefaultAction";

inline constexpr const char* kSuccessCategoryIdentifier = "com.quenbright.Lumora.download.success";
inline constexpr const char* kFailureCategoryIdentifier = "com.quenbright.Lumora.download.failure";
inline constexpr const char* kCategoryIdentifierPrefix = "com.quenbright.Lumora.download.";

// Keys of the user information.
inline constexpr const char* kPathKey = "com.quenbright.Lumora.path";
inline constexpr const char* kUUIDKey = "com.quenbright.Lumora.uuid";
inline constexpr const char* kURLKey = "com.quenbright.Lumora.url";
inline constexpr const char* kFailedKey = "com.quenbright.Lumora.failed";

using UserInfo = std::map<std::string, PropertyList>;

// The Boolean under the key; false when it is missing or no Boolean.
bool boolean(const UserInfo& userInfo, const std::string& key);

// A category: the buttons its notifications carry, in order.
struct Action {
    std::string identifier;
    std::string title;
};
struct Category {
    std::string identifier;
    std::vector<Action> actions;
};

// The registered categories: success, failure and the update provider's.
const std::vector<Category>& categories();

// Whether a window of Lumora's is in front (then notices come quietly). Tests
// may answer it themselves: a virtual display without a window manager need
// not give any window the focus. An empty function brings the real answer back.
void setApplicationActiveSourceForTesting(std::function<bool()> source);

// Writes the notices sent since the last write (they are written at most once
// a second); at quit.
void flushSentNotices();

}  // namespace ZRUserNotifications
