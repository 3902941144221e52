/*
 * Checks the extension's manifests and scripts against the constants compiled into the host,
 * without running either a browser or the host. The files are read from the source tree through a
 * path relative to the fixtures folder. Chromium's id is derived afresh from the manifest key, so
 * a changed key and a stale constant cannot pass together. The script checks are plain text
 * searches: they show that a name occurs, not that the code around it works.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <string>

#include "safari_extension/ExtensionIdentity.h"
#include "testkit/TestEnvironment.h"

namespace {

const std::filesystem::path kWebExtension =
    std::filesystem::path(LUMORA_FIXTURES_DIR) / "../../safari_extension/webextension";

nlohmann::json manifest(const char* browser) {
    return nlohmann::json::parse(
        testkit::readFile(kWebExtension / (std::string("manifest.") + browser + ".json")));
}

// Chromium's id of an extension: the first 128 bits of the SHA-256 of its
// public key, one letter a to p per half byte.
std::string chromiumID(const std::string& base64Key) {
    gsize length = 0;
    // The decoded key is binary and may hold zero bytes, so its length has to travel with it to
    // the checksum.
    guchar* key = g_base64_decode(base64Key.c_str(), &length);
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, key, length);
    // The hex string belongs to the checksum, so it is copied before the free. 32 hex digits are
    // the 128 bits of the id.
    std::string id = std::string(g_checksum_get_string(checksum)).substr(0, 32);
    g_checksum_free(checksum);
    g_free(key);
    for (char& c : id) {
        // Digits sort before letters in ASCII, so one comparison tells them apart: '7' becomes 'h'
        // and 'c' becomes 'a' + 12, which is 'm'.
        c = static_cast<char>('a' + (c <= '9' ? c - '0' : c - 'a' + 10));
    }
    return id;
}

TEST(ExtensionFilesTest, TheExtensionsIdsAreTheOnesTheHostAndItsManifestsAllow) {
    const auto chromium = manifest("chromium");
    ASSERT_TRUE(chromium["key"].is_string());
    EXPECT_EQ(chromiumID(chromium["key"].get<std::string>()), ExtensionIdentity::kChromiumExtensionID);
    EXPECT_EQ(std::string(ExtensionIdentity::kChromiumExtensionOrigin),
              std::string("chrome-extension://") + ExtensionIdentity::kChromiumExtensionID + "/");
    EXPECT_EQ(manifest("firefox")["browser_specific_settings"]["gecko"]["id"],
              ExtensionIdentity::kFirefoxExtensionID);
}

TEST(ExtensionFilesTest, BothManifestsAskForNativeMessagingAndTheMenusAndNameTheirScriptsAndIcons) {
    for (const char* browser : {"chromium", "firefox"}) {
        const auto json = manifest(browser);
        EXPECT_EQ(json["manifest_version"], 3) << browser;
        const auto& permissions = json["permissions"];
        for (const char* permission : {"nativeMessaging", "contextMenus", "tabs"}) {
            EXPECT_NE(std::find(permissions.begin(), permissions.end(), permission), permissions.end())
                << browser << " lacks " << permission;
        }
        std::vector<std::string> files = {json["content_scripts"][0]["js"][0]};
        // Chromium takes a single service worker by name, Firefox a list of background scripts.
        files.push_back(std::string(browser) == "chromium"
                            ? json["background"]["service_worker"].get<std::string>()
                            : json["background"]["scripts"][0].get<std::string>());
        for (const auto& [size, icon] : json["icons"].items()) {
            files.push_back(icon);
        }
        for (const auto& file : files) {
            EXPECT_TRUE(std::filesystem::exists(kWebExtension / file)) << browser << ": " << file;
        }
    }
    // The background script talks to the host under the name the manifests register.
    const std::string background = testkit::readFile(kWebExtension / "background.js");
    // The quotes are part of the search, so a longer name that merely contains this one does not
    // count.
    EXPECT_NE(background.find(std::string("\"") + ExtensionIdentity::kHostName + "\""), std::string::npos);
    for (const char* command : {"SendSelectedLink", "SendMP4", "SendAudio", "SendMorvane"}) {
        EXPECT_NE(background.find(command), std::string::npos) << command;
    }
    EXPECT_NE(testkit::readFile(kWebExtension / "page.js").find("\"resubmit\""), std::string::npos);
}

}  // namespace
