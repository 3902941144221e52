#include "LumoraCore/ZRParentalControls.h"

#include "ZRCore/NotificationCenter.h"
#include "ZRCore/ZRPreferences.h"

namespace ZRParentalControls {

namespace {

AgeQuestion& installedQuestion() {
    static AgeQuestion question;
    return question;
}

}  // namespace

void setAgeQuestion(AgeQuestion question) {
    installedQuestion() = std::move(question);
}

bool hasAgeQuestion() {
    return static_cast<bool>(installedQuestion());
}

bool confirmUser18YearsOrOlder(const std::optional<std::string>& downloadName) {
    // A copy: the question may run a nested loop in which another is installed.
    const AgeQuestion question = installedQuestion();
    if (!question || !question(downloadName)) {
        return false;
    }
    ZRPreferences::shared().set(userConfirmedAgeOver18, true);
    NotificationCenter::defaultCenter().post(ParentalControlsOptionsDidChange);
    return true;
}

}  // namespace ZRParentalControls
