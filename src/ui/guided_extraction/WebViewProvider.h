#pragma once

#include <concepts>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "LumoraCore/ZRUGEExtension.h"
#include "ZRCore/URL.h"
#include "ZRCore/ZRObject.h"
#include "ui/guided_extraction/ZRUGEResourceProcessor.h"

namespace Gtk {
class Widget;
}
class ZRAuxiliaryWebViewWindowController;

// The extraction window. Every call is on the main thread.
class WebViewProviderDelegate : public virtual ZRObject {
public:
    // The main web view committed a navigation, or its URL changed.
    virtual void webViewDidCommitMainFrameLoad(const std::optional<URL>& url,
                                               const std::optional<URL>& previousURL) = 0;
    virtual void webViewDidFinishMainFrameLoad() = 0;
    // A finished page of the main web view; pageTitle empty when it has none.
    virtual void webViewDidVisit(const URL& url, const std::string& pageTitle) = 0;
    // After each resource response looked at: 0.0 to 1.0.
    virtual void webViewDidUpdateProgress(double progress) = 0;

protected:
    ~WebViewProviderDelegate() override = default;
};

// The browser behind the extraction window: it owns the web view and the
// pop-up windows its pages open, hands every response to the window's
// resource processor and tells the window of its pages. The engine's site
// extensions reach the page through it. Main thread only (addDownloaders
// excepted).
class WebViewProvider : public ZRUserGuidedExtractionInterface {
public:
    using AuxiliaryControllers = std::vector<std::shared_ptr<ZRAuxiliaryWebViewWindowController>>;

    ~WebViewProvider() override;

    const AuxiliaryControllers& auxiliaryWebViewWindowControllers() const { return _auxiliaryControllers; }
    void setAuxiliaryWebViewWindowControllers(AuxiliaryControllers controllers);

    // The window, held weakly; it is both the provider's and the processor's delegate.
    template <class Window>
    requires std::derived_from<Window, WebViewProviderDelegate> &&
        std::derived_from<Window, ZRUGEResourceProcessorDelegate>
    void setDelegate(Window* window) { _setDelegate(window, window); }
    void clearDelegate() { _setDelegate(nullptr, nullptr); }
    WebViewProviderDelegate* delegate() const;
    ZRUGEResourceProcessorDelegate* processorDelegate() const;

    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    virtual bool includeCompatibilityLayer() const = 0;
    virtual void setIncludeCompatibilityLayer(bool include) = 0;
    virtual std::optional<std::string> mainFrameTitle() const = 0;
    virtual std::optional<URL> mainFrameURL() const = 0;
    // Loads the URL; nothing does nothing.
    virtual void setMainFrameURL(const std::optional<URL>& url) = 0;
    virtual ZRUGEResourceProcessor& resourceProcessor() const = 0;
    virtual std::string userAgent() const = 0;
    virtual void setUserAgent(const std::string& userAgent) = 0;
    // The view the window embeds; null when no web engine can be loaded.
    virtual Gtk::Widget* webView() = 0;
    // The page as a PDF file; the completion gets the error's text, or none.
    virtual void exportToPDF(const std::filesystem::path& file,
                             std::function<void(std::optional<std::string> error)> completionHandler) = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    // Called by the window before it drops the provider.
    virtual void prepareForDestruction() = 0;
    virtual void reload() = 0;
    // Ends the main web view's load under way.
    virtual void stopLoading() {}
    virtual void search(Gtk::Widget* sender) = 0;
    // All audio of every web view of the provider.
    virtual void setMuted(bool muted) = 0;

    // Shared behaviour.

    // From any thread: the downloaders become found items of the window.
    void addDownloaders(const std::vector<std::shared_ptr<ZRDownloader>>& downloaders) override;
    void closeAllAuxilliaryWebViewWindows();
    // A pop-up window's close: its controller goes, and every one whose view left its window.
    void closeAllAuxilliaryWebViewWindow(const Gtk::Widget* webView);
    // The page to record for a resource: the frame's when that is not the
    // resource itself, else the request's "Referer", else the main frame's.
    static URL refererURL(const URL& url,
                          const std::optional<ZRUGEResourceProcessor::Request>& originalRequest,
                          const std::optional<URL>& dataSourceURL, const URL& mainFrameURL);
    // The page entry of every site extension whose pattern matches the main frame's URL.
    void runExtensions();

protected:
    WebViewProvider() = default;

    AuxiliaryControllers _auxiliaryControllers;

private:
    void _setDelegate(WebViewProviderDelegate* delegate, ZRUGEResourceProcessorDelegate* processorDelegate);
    void _addDownloadersOnMainThread(const std::vector<std::shared_ptr<ZRDownloader>>& downloaders);

    ZRWeakReference<ZRObject> _delegateObject;
    WebViewProviderDelegate* _delegate = nullptr;
    ZRUGEResourceProcessorDelegate* _processorDelegate = nullptr;
    // For work queued from other threads.
    std::shared_ptr<WebViewProvider*> _self = std::make_shared<WebViewProvider*>(this);
};
