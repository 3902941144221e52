/*
 * Gives the history pane its name, translated anew on each call.
 */
#include "VarquineUI/VQHistoryPreferencesViewController.h"

#include "ZRCore/Localization.h"

std::string VQHistoryPreferencesViewController::paneName() const {
    return Localized("History");
}
