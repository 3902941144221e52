/*
 * Keeps one delegate for the whole process, shared by all controllers, and forwards links to it;
 * without a delegate a link is dropped silently.
 */
#include "LumoraCore/ZRLinkFilterWindowController.h"

namespace {

// Allocated once and never deleted, so the reference stays usable even while other statics are
// destroyed.
ZRWeakReference<ZRLinkFilterWindowControllerUGEDelegate>& delegateReference() {
    static auto* reference = new ZRWeakReference<ZRLinkFilterWindowControllerUGEDelegate>();
    return *reference;
}

}  // namespace

ZRLinkFilterWindowControllerUGEDelegate* ZRLinkFilterWindowController::userGuidedExtractionDelegate() {
    return delegateReference().get();
}

void ZRLinkFilterWindowController::setUserGuidedExtractionDelegate(
    ZRLinkFilterWindowControllerUGEDelegate* delegate) {
    delegateReference() = delegate;
}

void ZRLinkFilterWindowController::openLinkInUserGuidedExtraction(const URL& link) {
    if (auto* delegate = userGuidedExtractionDelegate()) {
        delegate->linkFilterWindowController(*this, link);
    }
}
