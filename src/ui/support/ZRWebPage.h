#pragma once

#include <functional>
#include <string>

#include "ZRCore/ZRPreferenceKey.h"

// The maker's web pages that the support and introduction windows open. Their
// addresses are settings; only http and https addresses reach the browser.
namespace ZRWebPage {

// Opens the address; true when it was handed over.
using Opener = std::function<bool(const std::string& address)>;
// Replaces the default browser (tests); an empty opener brings it back.
void setOpener(Opener opener);

// False, with a log line, for anything but a web address.
bool openAddress(const std::string& address);
bool open(const ZRPreferenceKey<std::string>& key);

}  // namespace ZRWebPage
