#include "ZRCore/ZRLog.h"

#include <glib.h>

#include <cstdlib>
#include <string>

std::atomic<bool> ZRDebugLogging::enabled{false};

namespace {

void emit(GLogLevelFlags level, std::string_view message, const std::source_location& location) {
    const std::string text(message);
    const std::string line = std::to_string(location.line());
    const GLogField fields[] = {
        {"GLIB_DOMAIN", "Lumora", -1},
        {"MESSAGE", text.c_str(), -1},
        {"CODE_FILE", location.file_name(), -1},
        {"CODE_LINE", line.c_str(), -1},
        {"CODE_FUNC", location.function_name(), -1},
    };
    g_log_structured_array(level, fields, G_N_ELEMENTS(fields));
}

}  // namespace

void ZRLog(std::string_view message, std::source_location location) {
    emit(G_LOG_LEVEL_MESSAGE, message, location);
}

void ZRDebugLog(std::string_view message, std::source_location location) {
    if (ZRDebugLogging::enabled.load(std::memory_order_relaxed)) {
        // Gated here, so it is written at the level the default writer shows.
        emit(G_LOG_LEVEL_MESSAGE, std::string("[debug] ") + std::string(message), location);
    }
}

void ZRFatalError(std::string_view message, std::source_location location) {
    // G_LOG_LEVEL_ERROR would abort inside GLib without the message reaching
    // stderr reliably under every writer; log as critical, then abort ourselves.
    emit(G_LOG_LEVEL_CRITICAL, std::string("Fatal error: ") + std::string(message), location);
    std::abort();
}
