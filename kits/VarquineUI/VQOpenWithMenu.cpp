/*
 * Finds the applications for a file and turns them into menu items. make() calls applications(),
 * which gets the type from contentType() and then filters and sorts the candidates. Each item
 * carries its application's identifier as a string target, which the chosen action can pass to
 * application() to get the application back.
 */
#include "VarquineUI/VQOpenWithMenu.h"

#include <giomm/contenttype.h>
#include <giomm/desktopappinfo.h>
#include <giomm/file.h>
#include <glibmm/variant.h>

#include <algorithm>

std::string VQOpenWithMenu::contentType(const URL& fileURL) {
    if (!fileURL.isFileURL()) {
        return {};
    }
    const std::string path = fileURL.fileSystemPath().string();
    try {
        auto info = Gio::File::create_for_path(path)->query_info(G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE);
        if (info && !info->get_content_type().empty()) {
            return info->get_content_type();
        }
    } catch (const Glib::Error&) {
        // A file that is not there yet still has a type by its name.
    }
    bool uncertain = false;
    // No data is passed, so the guess rests on the name alone, and it is returned even when
    // uncertain.
    return Gio::content_type_guess(path, nullptr, 0, uncertain);
}

std::vector<Glib::RefPtr<Gio::AppInfo>> VQOpenWithMenu::applications(const URL& fileURL) {
    const std::string type = contentType(fileURL);
    if (type.empty()) {
        return {};
    }
    auto all = Gio::AppInfo::get_all_for_type(type);
    const auto preferred = Gio::AppInfo::get_default_for_type(type, false);
    std::vector<Glib::RefPtr<Gio::AppInfo>> result;
    for (const auto& app : all) {
        // An application without an identifier could not be found again through application(), so
        // it is left out.
        if (app && app->should_show() && !app->get_id().empty()) {
            result.push_back(app);
        }
    }
    // The default may be set for the type without the application naming it.
    if (preferred && preferred->should_show() &&
        std::none_of(result.begin(), result.end(), [&](const auto& app) { return app->equal(preferred); })) {
        result.push_back(preferred);
    }
    // The default comes first whatever its name; with Viewer as default, beta and Alpha, the order
    // is Viewer, Alpha, beta, as case is ignored.
    std::stable_sort(result.begin(), result.end(), [&](const auto& a, const auto& b) {
        const bool aDefault = preferred && a->equal(preferred);
        const bool bDefault = preferred && b->equal(preferred);
        if (aDefault != bDefault) {
            return aDefault;
        }
        return Glib::ustring(a->get_display_name()).casefold() <
               Glib::ustring(b->get_display_name()).casefold();
    });
    return result;
}

Glib::RefPtr<Gio::AppInfo> VQOpenWithMenu::application(std::string_view identifier) {
    if (identifier.empty()) {
        return {};
    }
    return Gio::DesktopAppInfo::create(std::string(identifier));
}

Glib::RefPtr<Gio::Menu> VQOpenWithMenu::make(const URL& fileURL, std::string_view detailedAction) {
    auto menu = Gio::Menu::create();
    for (const auto& app : applications(fileURL)) {
        auto item = Gio::MenuItem::create(app->get_display_name(), "");
        // The target is given apart from the name, so detailedAction must be a bare action name,
        // and the action must take a string parameter.
        item->set_action_and_target(std::string(detailedAction),
                                    Glib::Variant<Glib::ustring>::create(app->get_id()));
        if (auto icon = app->get_icon()) {
            item->set_icon(icon);
        }
        menu->append_item(item);
    }
    return menu;
}
