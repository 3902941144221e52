#pragma once

#include <optional>
#include <string>

#include "LumoraCore/ZRDownloader.h"
#include "ZRCore/URL.h"

// What a lumora: URL asks for, read in one place for the engine, the router
// and the views. The browser extension sends
// lumora://ZROpenLink?url=…&postprocessing=mp4|audio|morvane&cookies=…,
// older callers lumora://ZROpenURL?url=…, and the extraction browser's
// pages lumora:?action=open_in_uge&url=…. A repeated item: the last one counts.
struct ZRLumoraLink {
    static constexpr const char* kScheme = "lumora";
    static constexpr const char* kOpenLinkHost = "ZROpenLink";
    static constexpr const char* kOpenURLHost = "ZROpenURL";
    static constexpr const char* kOpenInUserGuidedExtractionAction = "open_in_uge";

    std::string host;
    std::optional<std::string> action;
    // "url", read as a typed link is (trimmed, non-ASCII escaped); absent
    // when missing or no URL. Its scheme is not checked here.
    std::optional<URL> link;
    // ZROpenLink only: one of the extension's three choices, never a custom script.
    std::optional<ZRDownloader::PostProcessingOption> postprocessing;
    // ZROpenLink only, when not empty.
    std::optional<std::string> cookies;

    // Absent for a URL of any other scheme.
    static std::optional<ZRLumoraLink> parse(const URL& url);

    // ZROpenLink and ZROpenURL name a link to download.
    bool namesDownload() const { return host == kOpenLinkHost || host == kOpenURLHost; }
    bool opensInUserGuidedExtraction() const { return action == kOpenInUserGuidedExtractionAction; }
};
