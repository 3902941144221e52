#pragma once

#include <string>
#include <utility>

#include "ZRCore/PropertyList.h"

// Request helpers shared by the engine and the browser windows.
struct URLRequest {
    // A user-agent text. The named agents are the ones settings may hold;
    // retired ones are kept so saved settings can be recognised and upgraded.
    struct UserAgent {
        std::string text;

        UserAgent() : UserAgent(defaultAgent()) {}
        explicit UserAgent(std::string text) : text(std::move(text)) {}

        // The agent of a current desktop browser on Linux (`default` is a keyword).
        static const UserAgent& defaultAgent();

        struct macOS {
            static const UserAgent& Safari10();
            static const UserAgent& Safari12();
        };
        struct iOS {
            static const UserAgent& Safari8();
            static const UserAgent& Safari11();
        };

        // Stored as its text.
        PropertyList toPropertyList() const { return text; }
        static UserAgent fromPropertyList(const PropertyList& list) { return UserAgent(list.asString()); }

        friend bool operator==(const UserAgent&, const UserAgent&) = default;
    };
};

inline const URLRequest::UserAgent& URLRequest::UserAgent::defaultAgent() {
    static const auto* agent =
        new UserAgent(std::string("Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) "
                                  "Version/17.0 Safari/605.1.15"));
    return *agent;
}

inline const URLRequest::UserAgent& URLRequest::UserAgent::macOS::Safari10() {
    static const auto* agent = new UserAgent(
        std::string("Mozilla/5.0 (Macintosh; Intel Mac OS X 10_12_6) AppleWebKit/603.3.8 (KHTML, like Gecko) "
                    "Version/10.1.2 Safari/603.3.8"));
    return *agent;
}

inline const URLRequest::UserAgent& URLRequest::UserAgent::macOS::Safari12() {
    static const auto* agent = new UserAgent(std::string(
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_14_6) AppleWebKit/605.1.15 (KHTML, like Gecko) "
        "Version/12.1.2 Safari/605.1.15"));
    return *agent;
}

inline const URLRequest::UserAgent& URLRequest::UserAgent::iOS::Safari8() {
    static const auto* agent = new UserAgent(std::string(
        "Mozilla/5.0 (iPhone; CPU iPhone OS 8_4 like Mac OS X) AppleWebKit/600.1.4 (KHTML, like Gecko) "
        "Version/8.0 Mobile/12H143 Safari/600.1.4"));
    return *agent;
}

inline const URLRequest::UserAgent& URLRequest::UserAgent::iOS::Safari11() {
    static const auto* agent = new UserAgent(std::string(
        "Mozilla/5.0 (iPhone; CPU iPhone OS 11_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
        "Version/11.0 Mobile/15E148 Safari/604.1"));
    return *agent;
}
