#include "RowTestSupport.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fstream>
#include <sstream>

#include "ZRCore/FileUtilities.h"
#include "src/support/AppTestSupport.h"
#include "testkit/TestEnvironment.h"

namespace rowtest {

const ZRDownloaderClass& RowDownloader::classDescriptor() {
    static const ZRDownloaderClass descriptor{
        "RowDownloader", "Row", false, nullptr,
        [](const URL& url, const ZRDownloadQualities& qualities) -> std::shared_ptr<ZRDownloader> {
            return std::shared_ptr<RowDownloader>(new RowDownloader(url, qualities));
        }};
    return descriptor;
}

// Goes through the class descriptor's factory rather than calling the constructor. The static cast
// is unchecked, so it relies on that factory producing a RowDownloader.
std::shared_ptr<RowDownloader> RowDownloader::make(const std::string& address) {
    auto downloader = std::static_pointer_cast<RowDownloader>(classDescriptor().make(apptest::url(address)));
    downloader->setTitle("A Video");
    return downloader;
}

// Finished and failed are reached by starting the downloader and then ending it, while other goals
// go straight through moveTo. The error kind matters only for a failed goal.
std::shared_ptr<RowDownloader> RowDownloader::inState(Goal goal, ZRError::ErrorType kind,
                                                      const std::string& address) {
    auto downloader = make(address);
    if (goal == Goal::finished) {
        downloader->start();
        downloader->finishWith(URL::fileURL(testkit::TemporaryHome::root() / "A Video.mp4"));
    } else if (goal == Goal::failed) {
        downloader->start();
        downloader->failWith(ZRError(kind, "It broke"));
    } else {
        downloader->moveTo(goal);
    }
    return downloader;
}

ZRVideoQuality quality(ZRVideoQuality::Format format, int width, int height, int bitRate, bool live) {
    ZRVideoQuality q;
    q.format = format;
    q.width = width;
    q.height = height;
    q.bitRate = bitRate;
    q.isLiveStream = live;
    return q;
}

namespace {

// An item without a label, as the entry that carries a section often is, gives an empty string.
std::string labelOf(const Glib::RefPtr<Gio::MenuModel>& menu, int index) {
    auto value = menu->get_item_attribute(index, Gio::MenuModel::Attribute::LABEL, Glib::VARIANT_TYPE_STRING);
    return value ? std::string(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get())
                 : std::string();
}

// Sections are expanded in place, while a submenu is only marked with " >" and its items are left
// out. A separator goes in before a section only when there is a line above it that is not itself
// a separator, so sections {A, B}, {} and {C} give A, B, ---, C.
void collect(const Glib::RefPtr<Gio::MenuModel>& menu, std::vector<std::string>& lines) {
    for (int i = 0; i < menu->get_n_items(); ++i) {
        if (auto section = menu->get_item_link(i, Gio::MenuModel::Link::SECTION)) {
            if (!lines.empty() && lines.back() != "---") {
                lines.push_back("---");
            }
            collect(section, lines);
            continue;
        }
        const bool submenu = static_cast<bool>(menu->get_item_link(i, Gio::MenuModel::Link::SUBMENU));
        lines.push_back(labelOf(menu, i) + (submenu ? " >" : ""));
    }
}

// Visits depth first, calling the function on an item before going into its section or submenu.
// The first true ends the whole walk, so callers get the earliest match in menu order.
template <class Visit>
bool visit(const Glib::RefPtr<Gio::MenuModel>& menu, const Visit& function) {
    for (int i = 0; i < menu->get_n_items(); ++i) {
        if (function(menu, i)) {
            return true;
        }
        for (auto link : {Gio::MenuModel::Link::SECTION, Gio::MenuModel::Link::SUBMENU}) {
            if (auto inner = menu->get_item_link(i, link); inner && visit(inner, function)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> menuLines(const Glib::RefPtr<Gio::MenuModel>& menu) {
    std::vector<std::string> lines;
    collect(menu, lines);
    // An empty last section leaves a separator with nothing after it: {A} followed by {} collects
    // as A, --- and is returned as just A.
    if (!lines.empty() && lines.back() == "---") {
        lines.pop_back();
    }
    return lines;
}

// Looks through nested sections and submenus for the exact label, without the " >" that menuLines
// adds. An empty result means either that no item has the title or that the item has no action.
std::string actionOf(const Glib::RefPtr<Gio::MenuModel>& menu, const std::string& title) {
    std::string found;
    visit(menu, [&](const Glib::RefPtr<Gio::MenuModel>& model, int index) {
        if (labelOf(model, index) != title) {
            return false;
        }
        auto value =
            model->get_item_attribute(index, Gio::MenuModel::Attribute::ACTION, Glib::VARIANT_TYPE_STRING);
        found = value
                    ? std::string(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get())
                    : std::string();
        // Stops at the first matching title even when it has no action, so a later item of the
        // same name is not considered.
        return true;
    });
    return found;
}

Glib::RefPtr<Gio::MenuModel> submenuOf(const Glib::RefPtr<Gio::MenuModel>& menu, const std::string& title) {
    Glib::RefPtr<Gio::MenuModel> found;
    visit(menu, [&](const Glib::RefPtr<Gio::MenuModel>& model, int index) {
        if (labelOf(model, index) != title) {
            return false;
        }
        found = model->get_item_link(index, Gio::MenuModel::Link::SUBMENU);
        // Unlike actionOf, a matching title without a submenu does not end the search. The result
        // stays null if no match has one.
        return static_cast<bool>(found);
    });
    return found;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Sections inside submenus are checked too, but a submenu that is itself empty does not count.
bool hasEmptySection(const Glib::RefPtr<Gio::MenuModel>& menu) {
    return visit(menu, [](const Glib::RefPtr<Gio::MenuModel>& model, int index) {
        const auto section = model->get_item_link(index, Gio::MenuModel::Link::SECTION);
        return section && section->get_n_items() == 0;
    });
}

ZRDownloader::Image pngImage(int width, int height) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0x3366ccff);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    // The bytes are copied into the vector, so the buffer GLib allocated can be freed right after.
    auto image = std::make_shared<std::vector<std::uint8_t>>(buffer, buffer + size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return image;
}

// Installs a shell script and a desktop entry that runs it. The script appends each argument to
// the log on a line of its own, so opening two files in one launch adds two lines.
TestOpener::TestOpener(const std::vector<std::string>& contentTypes, bool asDefault) {
    const auto root = testkit::TemporaryHome::root();
    log = root / "opened.txt";
    const auto script = root / "opener.sh";
    testkit::writeFile(
        script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() + "'; done\n");
    // The script needs the execute bit to be launched through the entry's Exec line.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::string types;
    for (const auto& type : contentTypes) {
        // Desktop entries end each list value with a semicolon: text/plain and video/mp4 become
        // "text/plain;video/mp4;".
        types += type + ";";
    }
    const auto applications = ZRFileUtilities::dataDirectory() / "applications";
    std::filesystem::create_directories(applications);
    testkit::writeFile(applications / desktopID,
                       "[Desktop Entry]\nType=Application\nName=Test Opener\nExec=" + script.string() +
                           " %U\nMimeType=" + types + "\n");
    if (asDefault) {
        std::string defaults = "[Default Applications]\n";
        for (const auto& type : contentTypes) {
            defaults += type + "=" + desktopID + "\n";
        }
        std::filesystem::create_directories(ZRFileUtilities::configDirectory());
        testkit::writeFile(ZRFileUtilities::configDirectory() / "mimeapps.list", defaults);
    }
}

// Before the first launch there may be no log yet; the stream then fails to open and the result is
// empty.
std::vector<std::string> TestOpener::openedLines() const {
    std::vector<std::string> lines;
    std::ifstream file(log);
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

namespace {

constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startupId' direction='in'/></method>"
    "</interface></node>";

}  // namespace

// The object is registered before the name is requested, so a client that finds the name owned
// also finds the object. Both registrations keep a raw pointer to this instance, which must
// therefore stay at one address. The connection is stored without taking a reference and has to
// outlive it.
FakeFileManager::FakeFileManager(GDBusConnection* connection) : connection_(connection) {
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable{&FakeFileManager::handleCall, nullptr, nullptr, {}};
    registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1",
                                                      info->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    owner_ = g_bus_own_name_on_connection(
        connection_, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const char*, gpointer self) {
            static_cast<FakeFileManager*>(self)->ready_ = true;
        },
        nullptr, this, nullptr);
    // The name is granted asynchronously, so the main loop has to run for the callback to set the
    // flag.
    testkit::runMainLoopUntil([this] { return ready_; });
}

FakeFileManager::~FakeFileManager() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(connection_, registration_);
}

void FakeFileManager::handleCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* manager = static_cast<FakeFileManager*>(self);
    if (std::string(method) == "ShowItems") {
        GVariant* uris = g_variant_get_child_value(parameters, 0);
        std::vector<std::string> shown;
        gsize count = 0;
        // Only the array is newly allocated; the strings belong to the variant. They are copied
        // before it is released, and g_free, not g_strfreev, frees the array.
        const gchar** strings = g_variant_get_strv(uris, &count);
        for (gsize i = 0; i < count; ++i) {
            shown.push_back(strings[i]);
        }
        g_free(strings);
        g_variant_unref(uris);
        // Adds one entry per call, so a test can tell one request for two files from two requests.
        manager->shown_.push_back(shown);
    }
    // Replies with an empty result, and also finishes the invocation; otherwise a caller waiting
    // for the answer would hang until its timeout.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace rowtest
