/*
 * Supplies the texts and actions of two support panes and of the notice shown while support is
 * away. A report is the base class's message with the result of one process-wide provider
 * appended, so an application extends its reports by assigning that provider. The notice keeps a
 * date range, turns both ends into local short dates inside a translated sentence, and builds its
 * label when the view is first asked for.
 */
#include "VarquineUI/VQSupportPanes.h"

#include <glib.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include "ZRCore/HelpBookManager.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRString.h"

std::string VQGenericSupportViewController::title() const {
    return Localized("Contact Support");
}

VQGenericSupportViewController::AdditionalReportStringProvider&
VQGenericSupportViewController::additionalReportStringProvider() {
    // Created on first use and never deleted, so the reference stays valid even while static
    // objects are destroyed at exit.
    static auto* provider = new AdditionalReportStringProvider();
    return *provider;
}

std::string VQGenericSupportViewController::reportMessage() const {
    std::string text = VQReportSendingViewController::reportMessage();
    if (const auto& provider = additionalReportStringProvider()) {
        const std::string additional = provider();
        if (!additional.empty()) {
            // The blank line goes in only between two texts: "Hi" and "v2" end up as two
            // paragraphs, while an empty user text leaves just "v2".
            text += (text.empty() ? "" : "\n\n") + additional;
        }
    }
    return text;
}

std::string VQShowHelpSupportViewController::title() const {
    return Localized("Help");
}

std::string VQShowHelpSupportViewController::explanation() const {
    return Localized("Most questions are answered in the help, which opens in your browser.");
}

void VQShowHelpSupportViewController::showHelp() const {
    HelpBookManager::shared().openPage(HelpBookManager::kIndexPage);
}

std::optional<std::chrono::system_clock::time_point> VQDateRange::date(int day, int month, int year, int hour,
                                                                       int minute, int second) {
    // The GDate types are narrower than int, so a day of 257 wraps to 1 in this check;
    // g_date_time_new_local gets the unwrapped numbers and returns null for such a day.
    if (!g_date_valid_dmy(static_cast<GDateDay>(day), static_cast<GDateMonth>(month),
                          static_cast<GDateYear>(year)) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        return std::nullopt;
    }
    GDateTime* moment = g_date_time_new_local(year, month, day, hour, minute, second);
    if (!moment) {
        return std::nullopt;
    }
    const auto seconds = g_date_time_to_unix(moment);
    g_date_time_unref(moment);
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

VQDefaultVacationWarningViewController::VQDefaultVacationWarningViewController(VQDateRange dateRange,
                                                                               std::string nibName)
    : dateRange_(dateRange), nibName_(std::move(nibName)) {}

std::string VQDateRange::shortDateString(std::chrono::system_clock::time_point moment) {
    GDateTime* local = g_date_time_new_from_unix_local(
        std::chrono::duration_cast<std::chrono::seconds>(moment.time_since_epoch()).count());
    gchar* text = g_date_time_format(local, "%x");
    std::string result = text ? text : "";
    g_free(text);
    g_date_time_unref(local);
    return result;
}

std::string VQDefaultVacationWarningViewController::message() const {
    // The range ends before its end: the last day is the one before.
    const std::string text = Localized(
        "Support is on vacation from %1$@ until %2$@. Your message will be answered after that, thank you "
        "for "
        "your patience.");
    // With an end of 15 August 00:00, one second less is 14 August 23:59:59, so the sentence names
    // the 14th.
    return ZRString::replacingOccurrences(
        ZRString::replacingOccurrences(text, "%1$@", VQDateRange::shortDateString(dateRange_.start)), "%2$@",
        VQDateRange::shortDateString(dateRange_.end - std::chrono::seconds(1)));
}

Gtk::Widget& VQDefaultVacationWarningViewController::view() {
    // message() is read once, at the first call; later calls return the same label, which this
    // object owns and destroys with itself.
    if (!view_) {
        auto label = std::make_unique<Gtk::Label>(message());
        label->set_wrap(true);
        label->set_xalign(0);
        label->add_css_class("warning");
        view_ = std::move(label);
    }
    return *view_;
}
