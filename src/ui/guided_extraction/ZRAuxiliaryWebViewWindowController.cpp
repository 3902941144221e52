/*
 * Shows a pop-up's web view in a window of its own and takes the two apart when that window
 * closes. A close request first reports the widget to the callback, then runs close(), which
 * detaches the view and puts off the window's destruction. After that window() is null and further
 * calls to showWindow() or close() do nothing.
 */
#include "ui/guided_extraction/ZRAuxiliaryWebViewWindowController.h"

#include <glibmm/main.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

namespace {
constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;
}  // namespace

ZRAuxiliaryWebViewWindowController::ZRAuxiliaryWebViewWindowController(
    std::unique_ptr<WKWebView> webView, std::function<void(const Gtk::Widget*)> closed)
    : _webView(std::move(webView)), _window(std::make_unique<Gtk::Window>()), _closed(std::move(closed)) {
    _window->set_default_size(kDefaultWidth, kDefaultHeight);
    _window->set_child(_webView->widget());
    _window->signal_close_request().connect(
        [this] {
            // The provider lets the controller go after this returns.
            if (_closed) {
                // Must come before close(): webView() gives the widget only while it has a parent,
                // so later the callback would get null.
                _closed(this->webView());
            }
            close();
            // True keeps GTK's default handler from destroying the window inside its own signal.
            return true;
        },
        false);
}

ZRAuxiliaryWebViewWindowController::~ZRAuxiliaryWebViewWindowController() {
    if (_window) {
        _window->unset_child();
        _window->hide();
    }
}

const Gtk::Widget* ZRAuxiliaryWebViewWindowController::webView() const {
    if (!_webView) {
        return nullptr;
    }
    const Gtk::Widget& widget = _webView->widget();
    return widget.get_parent() ? &widget : nullptr;
}

void ZRAuxiliaryWebViewWindowController::showWindow() {
    if (_window) {
        _window->present();
    }
}

void ZRAuxiliaryWebViewWindowController::close() {
    if (!_window) {
        return;
    }
    _window->unset_child();
    _window->hide();
    // Released once the signal that may have called this has returned.
    Glib::signal_idle().connect_once([window = std::shared_ptr<Gtk::Window>(std::move(_window))] {});
}
