#pragma once

#include "ZRCore/URL.h"
#include "ZRCore/ZRObject.h"

class ZRLinkFilterWindowController;

// Told when the user asks the link filter to open a link in the user-guided
// extraction; the application is the one delegate.
class ZRLinkFilterWindowControllerUGEDelegate : public virtual ZRObject {
public:
    virtual void linkFilterWindowController(ZRLinkFilterWindowController& controller,
                                            const URL& openLinkInUserGuidedExtraction) = 0;
};

// The engine's window that lets the user pick among the links of a page.
// Only its delegate hook exists so far. Main thread only.
class ZRLinkFilterWindowController {
public:
    // Held weakly.
    static ZRLinkFilterWindowControllerUGEDelegate* userGuidedExtractionDelegate();
    static void setUserGuidedExtractionDelegate(ZRLinkFilterWindowControllerUGEDelegate* delegate);

    // Hands the link to the delegate, when there is one.
    void openLinkInUserGuidedExtraction(const URL& link);
};
