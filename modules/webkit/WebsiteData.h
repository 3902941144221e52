#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <string>
#include <vector>

#include "OnDemand/WebKitModule.h"

// The extraction session's website data through WebKit's website-data manager.
namespace webkitmodule {

// WebKit's types for WebKitModule::WebsiteData bits.
WebKitWebsiteDataTypes websiteDataTypes(unsigned kinds);

// With no session there is nothing: the completions run at once.
void fetchWebsiteData(WebKitNetworkSession* session, unsigned kinds,
                      std::function<void(std::vector<WebKitModule::WebsiteDataRecord>)> completion);
void removeWebsiteData(WebKitNetworkSession* session, unsigned kinds, const std::vector<std::string>& names,
                       std::function<void()> completion);

}  // namespace webkitmodule
