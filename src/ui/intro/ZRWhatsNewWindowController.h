#pragma once

#include "ZRCore/ZRPreferenceKey.h"
#include "ZRCoreUI/ZRNib.h"

// A small window about what is new in a major version, with the release notes.
class ZRWhatsNewWindowController : public ZRWindowController {
public:
    static constexpr const char* kNibName = "ZRWhatsNewWindowController";
    static constexpr const char* kReleaseNotesPath = "/lumora/rnotes_2.0.html";
    // The maker's web host the release notes live on.
    static inline const ZRPreferenceKey<std::string> kReleaseNotesHostKey{"ZRReleaseNotesHost",
                                                                          "https://www.quenbright.com"};

    ZRWhatsNewWindowController();

    // Ends the modal run the window is in, or its sheet, and hides it.
    void done();
    void openReleaseNotes();
};
