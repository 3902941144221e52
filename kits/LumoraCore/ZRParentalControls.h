#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "LumoraCore/ZRCorePreferences.h"
#include "ZRCore/ZRPreferenceKey.h"

// The engine's parental controls: adult sites can be turned off altogether,
// and listing or downloading them asks the user's age once.
namespace ZRParentalControls {

// The Advanced pane's switch.
inline const ZRPreferenceKey<bool>& disableAdultSites = ZRCorePreferences::disableAdultSites;
inline const ZRPreferenceKey<bool> userConfirmedAgeOver18{"ZRUserConfirmedAgeOver18", false};
// Posted whenever either preference changes.
inline constexpr std::string_view ParentalControlsOptionsDidChange = "ParentalControlsOptionsDidChange";

// Asks the user to confirm being 18 or older (for the named download, or in
// general); true when confirmed. The engine has no windows: the application
// installs the question. Main thread.
using AgeQuestion = std::function<bool(const std::optional<std::string>& downloadName)>;
void setAgeQuestion(AgeQuestion question);
bool hasAgeQuestion();

// The answer, remembered in userConfirmedAgeOver18 when it is yes; no
// without a question installed.
bool confirmUser18YearsOrOlder(const std::optional<std::string>& downloadName = std::nullopt);

}  // namespace ZRParentalControls
