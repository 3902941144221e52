/*
 * Collects the message and function name of GLib log entries while a LogCapture object exists, and
 * passes each entry on to GLib's default writer. The writer and the list belong to the whole
 * process and share one mutex. A new object empties the list, so two captures must not overlap.
 */
#include "LogCapture.h"

#include <glib.h>

#include <mutex>

namespace utils_tests {

namespace {

std::mutex g_mutex;
std::vector<LogCapture::Line> g_lines;
bool g_capturing = false;

GLogWriterOutput captureWriter(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    {
        std::lock_guard lock(g_mutex);
        if (g_capturing) {
            LogCapture::Line line;
            for (gsize i = 0; i < count; ++i) {
                if (g_strcmp0(fields[i].key, "MESSAGE") == 0) {
                    line.message = static_cast<const char*>(fields[i].value);
                } else if (g_strcmp0(fields[i].key, "CODE_FUNC") == 0) {
                    line.function = static_cast<const char*>(fields[i].value);
                }
            }
            g_lines.push_back(std::move(line));
        }
    }
    return g_log_writer_default(level, fields, count, nullptr);
}

}  // namespace

LogCapture::LogCapture() {
    static std::once_flag installed;
    // GLib allows the writer function to be set only once per process, so later objects merely
    // switch the capturing on.
    std::call_once(installed, [] { g_log_set_writer_func(captureWriter, nullptr, nullptr); });
    std::lock_guard lock(g_mutex);
    g_lines.clear();
    g_capturing = true;
}

LogCapture::~LogCapture() {
    std::lock_guard lock(g_mutex);
    g_capturing = false;
    g_lines.clear();
}

std::vector<LogCapture::Line> LogCapture::lines() const {
    std::lock_guard lock(g_mutex);
    return g_lines;
}

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> messages;
    // lines() returns a copy made under the lock, so the loop runs without holding it.
    for (const auto& line : lines()) {
        messages.push_back(line.message);
    }
    return messages;
}

// Returns the earliest line that contains the text, as a copy.
std::optional<LogCapture::Line> LogCapture::find(const std::string& text) const {
    for (const auto& line : lines()) {
        if (line.message.find(text) != std::string::npos) {
            return line;
        }
    }
    return std::nullopt;
}

}  // namespace utils_tests
