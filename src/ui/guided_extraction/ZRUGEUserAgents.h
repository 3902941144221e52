#pragma once

#include <string>
#include <vector>

#include "ZRCore/URLRequest.h"

// The user agents the extraction browser offers: the default and the default
// mobile agent, and the named agents of the custom list.
namespace ZRUGEUserAgents {

// A current mobile browser's agent.
const URLRequest::UserAgent& defaultMobile();

struct NamedAgent {
    std::string title;  // shown as it is, not translated
    URLRequest::UserAgent agent;
};
// The custom list, in its order.
const std::vector<NamedAgent>& namedAgents();

// Which choice of the switcher an agent stands for. Retired desktop Safari
// agents count as the default, retired mobile ones as the default mobile.
enum class Choice { defaultAgent = 0, defaultMobile = 1, custom = 2 };
Choice classify(const URLRequest::UserAgent& agent);

}  // namespace ZRUGEUserAgents
