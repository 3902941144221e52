/*
 * Gives the browser its engine-independent half: it files found downloaders as items with the
 * window, closes auxiliary web view windows, picks a referer and runs page extensions. Downloaders
 * may arrive on another thread; they hop to the main queue, become items there and go one by one
 * to the processor delegate. Queued work reaches the provider through the shared _self cell, which
 * the destructor empties, so a late block finds null and does nothing.
 */
#include "ui/guided_extraction/WebViewProvider.h"

#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include "ZRCore/Dispatch.h"
#include "ui/guided_extraction/URL+Comparison.h"
#include "ui/guided_extraction/ZRAuxiliaryWebViewWindowController.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"
#include "ui/guided_extraction/ZRUGEExtensionLinks.h"

WebViewProvider::~WebViewProvider() {
    *_self = nullptr;
}

void WebViewProvider::setAuxiliaryWebViewWindowControllers(AuxiliaryControllers controllers) {
    _auxiliaryControllers = std::move(controllers);
}

// Both getters test _delegateObject, which is set from delegate alone, so a null delegate hides
// processorDelegate too, even when one was passed.
void WebViewProvider::_setDelegate(WebViewProviderDelegate* delegate,
                                   ZRUGEResourceProcessorDelegate* processorDelegate) {
    _delegate = delegate;
    _processorDelegate = processorDelegate;
    _delegateObject = delegate ? static_cast<ZRObject*>(delegate) : nullptr;
}

WebViewProviderDelegate* WebViewProvider::delegate() const {
    return _delegateObject ? _delegate : nullptr;
}

ZRUGEResourceProcessorDelegate* WebViewProvider::processorDelegate() const {
    return _delegateObject ? _processorDelegate : nullptr;
}

void WebViewProvider::addDownloaders(const std::vector<std::shared_ptr<ZRDownloader>>& downloaders) {
    if (!DispatchQueue::isMainThread()) {
        // The block copies the vector, so its shared pointers keep the downloaders alive until it
        // runs.
        DispatchQueue::main().async([self = _self, downloaders] {
            if (WebViewProvider* provider = *self) {
                provider->_addDownloadersOnMainThread(downloaders);
            }
        });
        return;
    }
    _addDownloadersOnMainThread(downloaders);
}

void WebViewProvider::_addDownloadersOnMainThread(
    const std::vector<std::shared_ptr<ZRDownloader>>& downloaders) {
    const auto items =
        ZRUGEExtensionLinks::items(downloaders, ZRGuidedExtractionWindowController::currentURL());
    for (const auto& item : items) {
        // The window may go while it files an item.
        if (ZRUGEResourceProcessorDelegate* window = processorDelegate()) {
            window->resourceProcessorDidAddItem(resourceProcessor(), item);
        }
    }
}

void WebViewProvider::closeAllAuxilliaryWebViewWindows() {
    // Each window's close handling runs while the list is still whole.
    const AuxiliaryControllers controllers = _auxiliaryControllers;
    for (const auto& controller : controllers) {
        if (controller->window()) {
            controller->close();
        }
    }
    _auxiliaryControllers.clear();
}

void WebViewProvider::closeAllAuxilliaryWebViewWindow(const Gtk::Widget* webView) {
    const auto found = std::find_if(_auxiliaryControllers.begin(), _auxiliaryControllers.end(),
                                    [webView](const auto& controller) {
                                        // The null test keeps a controller without a view from
                                        // matching a null argument.
                                        return controller->webView() && controller->webView() == webView;
                                    });
    if (found == _auxiliaryControllers.end()) {
        return;
    }
    // Released once the close that called this has returned.
    std::shared_ptr<ZRAuxiliaryWebViewWindowController> closing = *found;
    // Erased before closing, so a nested call for the same view finds nothing and returns.
    _auxiliaryControllers.erase(found);
    if (closing->window()) {
        closing->close();
    }
    // The other controllers are swept as well: with A still parented and C's view detached, only A
    // is kept, while the empty block holds C until a later turn of the main queue.
    AuxiliaryControllers kept;
    for (auto& controller : _auxiliaryControllers) {
        const Gtk::Widget* view = controller->webView();
        if (view && view->get_parent()) {
            kept.push_back(controller);
        } else {
            DispatchQueue::main().async([gone = controller] {});
        }
    }
    _auxiliaryControllers = std::move(kept);
    DispatchQueue::main().async([closing] {});
}

// The data source wins unless it compares equal to the URL itself; next comes the original
// request's Referer if it parses with a scheme, so a bare "/page" falls through to the main
// frame's URL.
URL WebViewProvider::refererURL(const URL& url,
                                const std::optional<ZRUGEResourceProcessor::Request>& originalRequest,
                                const std::optional<URL>& dataSourceURL, const URL& mainFrameURL) {
    if (dataSourceURL && !URLComparison::equals(*dataSourceURL, url, false, true)) {
        return *dataSourceURL;
    }
    if (originalRequest) {
        if (auto referer = originalRequest->headers.value("Referer")) {
            if (auto parsed = URL::fromString(*referer); parsed && !parsed->scheme().empty()) {
                return *parsed;
            }
        }
    }
    return mainFrameURL;
}

void WebViewProvider::runExtensions() {
    const auto url = mainFrameURL();
    if (!url) {
        return;
    }
    for (const ZRUGEExtension* extension : ZRUGEExtension::allExtensions()) {
        // Every matching extension runs, not just the first, and all get the URL read before the
        // loop.
        if (extension->matches(*url)) {
            extension->runOnPage(*this, *url);
        }
    }
}
