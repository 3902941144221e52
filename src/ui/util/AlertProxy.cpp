/*
 * Runs an alert as a sheet or modally and passes its answer to one completion handler.
 */
#include "ui/util/AlertProxy.h"

void AlertProxy::beginAlert(Gtk::Window* window, ZRAlert::Completion completionHandler) {
    // A caller may pass an empty function, and calling that after runModal() would throw
    // std::bad_function_call.
    if (!completionHandler) {
        completionHandler = [](int) {};
    }
    if (window && window->get_visible()) {
        alert_.beginSheetModal(window, std::move(completionHandler));
        return;
    }
    completionHandler(alert_.runModal());
}
