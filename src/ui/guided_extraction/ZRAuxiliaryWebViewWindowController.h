#pragma once

#include <memory>

#include "WKCompatibility/WKWebView.h"

namespace Gtk {
class Window;
}

// A window that a page of the extraction browser opened, showing the pop-up's
// web view. The provider keeps it until it closes.
class ZRAuxiliaryWebViewWindowController {
public:
    // closed runs when the user closes the window, with its web view's widget.
    ZRAuxiliaryWebViewWindowController(std::unique_ptr<WKWebView> webView,
                                       std::function<void(const Gtk::Widget*)> closed);
    ~ZRAuxiliaryWebViewWindowController();
    ZRAuxiliaryWebViewWindowController(const ZRAuxiliaryWebViewWindowController&) = delete;
    ZRAuxiliaryWebViewWindowController& operator=(const ZRAuxiliaryWebViewWindowController&) = delete;

    WKWebView* wkWebView() const { return _webView.get(); }
    // The web view's widget while it is in the window; null once it left.
    const Gtk::Widget* webView() const;
    // Null once closed.
    Gtk::Window* window() const { return _window.get(); }
    void showWindow();
    void close();

private:
    std::unique_ptr<WKWebView> _webView;
    std::unique_ptr<Gtk::Window> _window;
    std::function<void(const Gtk::Widget*)> _closed;
};
