/*
 * Builds the 15 panes anew on each call and returns them in three sections of five, three and
 * seven. Each pane is created as a unique_ptr and handed straight to its section, so nothing here
 * keeps a pointer to it and two calls share no pane objects. The order of the emplace_back calls
 * is the order of the returned vector.
 */
#include "ui/preferences/ZRPreferencePanes.h"

#include "VarquineUI/VQPrivacyPolicyPreferencesViewController.h"
#include "ui/preferences/ZRAdvancedPreferencesViewController.h"
#include "ui/preferences/ZRAppearancePreferencesViewController.h"
#include "ui/preferences/ZRBrowserExtensionsController.h"
#include "ui/preferences/ZRCustomIntegrationsPreferencesViewController.h"
#include "ui/preferences/ZRExperimentalFeaturesViewController.h"
#include "ui/preferences/ZRFilePreferencesViewController.h"
#include "ui/preferences/ZRGeneralPreferencesViewController.h"
#include "ui/preferences/ZRHistoryPreferencesViewController.h"
#include "ui/preferences/ZRNetworkPreferencesViewController.h"
#include "ui/preferences/ZRPostprocessingPreferencesViewController.h"
#include "ui/preferences/ZRSearchEnginesViewController.h"
#include "ui/preferences/ZRSubtitlesPreferencesViewController.h"
#include "ui/preferences/ZRSupportedSitesViewController.h"
#include "ui/preferences/ZRUpdatesViewController.h"

std::vector<ZRPreferencePanesSection> ZRApplicationPreferencePanes() {
    std::vector<ZRPreferencePanesSection> sections;
    // C++ leaves the evaluation order of these arguments open, so the constructors of panes in one
    // section must not rely on one another having run.
    sections.emplace_back(std::nullopt, std::make_unique<ZRGeneralPreferencesViewController>(),
                          std::make_unique<ZRAppearancePreferencesViewController>(),
                          std::make_unique<ZRFilePreferencesViewController>(),
                          std::make_unique<ZRHistoryPreferencesViewController>(),
                          std::make_unique<ZRBrowserExtensionsController>());
    // Sections are built in sequence: the five panes above exist before the first one here is
    // constructed.
    sections.emplace_back(std::nullopt, std::make_unique<ZRPostprocessingPreferencesViewController>(),
                          std::make_unique<ZRSubtitlesPreferencesViewController>(),
                          std::make_unique<ZRNetworkPreferencesViewController>());
    sections.emplace_back(std::nullopt, std::make_unique<ZRSupportedSitesViewController>(),
                          std::make_unique<ZRCustomIntegrationsPreferencesViewController>(),
                          std::make_unique<ZRSearchEnginesViewController>(),
                          std::make_unique<VQPrivacyPolicyPreferencesViewController>(),
                          std::make_unique<ZRAdvancedPreferencesViewController>(),
                          std::make_unique<ZRUpdatesViewController>(),
                          std::make_unique<ZRExperimentalFeaturesViewController>());
    return sections;
}
