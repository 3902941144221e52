#pragma once

#include <gio/gio.h>
#include <giomm/menumodel.h>
#include <glibmm/variant.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One entry of the item's menu, as the desktop shows it.
struct StatusNotifierMenuItem {
    std::string label;
    // The application's action ("app.quit") and its target, run when chosen.
    std::string action;
    std::optional<Glib::VariantBase> target;
    bool enabled = true;
    bool separator = false;
    std::vector<StatusNotifierMenuItem> children;

    // A Gio::Menu as entries: sections apart by separators, submenus as children.
    static std::vector<StatusNotifierMenuItem> fromMenuModel(const Glib::RefPtr<Gio::MenuModel>& model);
};

// An application's item in the desktop's status area: an
// "org.kde.StatusNotifierItem" exported on the session bus under a name of
// its own, with a "com.canonical.dbusmenu" menu, announced to the
// "org.kde.StatusNotifierWatcher" whenever one runs. The label
// ("XAyatanaLabel") carries a short text beside the icon.
//
// Every caller on the user's session bus may activate the item; what it runs
// is the application's own commands. Main thread only.
class StatusNotifierItem {
public:
    static constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
    static constexpr const char* kItemPath = "/StatusNotifierItem";
    static constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
    static constexpr const char* kMenuPath = "/MenuBar";
    static constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
    static constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

    // An icon pixmap: width, height and ARGB32 pixels in network byte order.
    struct Pixmap {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> argb;
    };

    struct Handlers {
        // Activate(x, y) and SecondaryActivate(x, y): the position on the screen.
        std::function<void(int x, int y)> activate;
        std::function<void(int x, int y)> secondaryActivate;
        // Before the desktop shows the menu: a chance to rebuild it.
        std::function<void()> menuAboutToShow;
        // A menu entry was chosen.
        std::function<void(const StatusNotifierMenuItem& item)> menuItemActivated;
    };

    StatusNotifierItem(std::string identifier, std::string title, Handlers handlers);
    ~StatusNotifierItem();

    // Exports the item on the connection (the session bus when null) and
    // announces it to the watcher while one runs. False when the bus could
    // not be had.
    bool show(GDBusConnection* connection = nullptr);
    // Withdraws the item from the bus.
    void hide();
    bool isExported() const { return itemRegistration_ != 0; }
    // Whether a watcher runs, and whether it took the item.
    bool hasWatcher() const { return hasWatcher_; }
    bool isRegisteredWithWatcher() const { return registeredWithWatcher_; }
    // The item's bus name ("org.kde.StatusNotifierItem-<pid>-<n>").
    const std::string& busName() const { return busName_; }

    // The icon the desktop looks up in its theme (a "-symbolic" name is
    // drawn in the panel's own colours), and the folder added to the theme's
    // search path for it; the pixmap is for desktops that find no such icon.
    void setIconName(const std::string& name, const std::string& themePath = {});
    const std::string& iconName() const { return iconName_; }
    void setIcon(Pixmap pixmap);
    void setLabel(const std::string& label);
    const std::string& label() const { return label_; }
    void setToolTip(const std::string& text);
    void setMenu(std::vector<StatusNotifierMenuItem> items);
    unsigned menuRevision() const { return revision_; }

    // The bus's answer whether a watcher runs: once it first answers, then
    // whenever a watcher appears or goes away.
    std::function<void(bool hasWatcher)> watcherChanged;
    // Whether the bus has answered yet.
    bool knowsWatcher() const { return knowsWatcher_; }

    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // Bus callbacks.
    void handleItemCall(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation);
    GVariant* itemProperty(const gchar* name);
    void handleMenuCall(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation);
    GVariant* menuProperty(const gchar* name);

private:
    struct Entry {
        int id;
        int parent;
        const StatusNotifierMenuItem* item;  // null for the root
        std::vector<int> children;
    };

    void registerWithWatcher();
    void emitItemSignal(const char* name, GVariant* parameters = nullptr);
    void rebuildEntries();
    GVariant* layout(int id, int depth) const;
    GVariant* entryProperties(const Entry& entry) const;
    const Entry* entry(int id) const;

    std::string identifier_;
    std::string title_;
    Handlers handlers_;
    std::string busName_;
    GDBusConnection* connection_ = nullptr;
    unsigned itemRegistration_ = 0;
    unsigned menuRegistration_ = 0;
    unsigned nameOwner_ = 0;
    unsigned watcherWatch_ = 0;
    bool hasWatcher_ = false;
    bool knowsWatcher_ = false;
    bool registeredWithWatcher_ = false;
    GCancellable* cancellable_ = nullptr;

    Pixmap icon_;
    std::string iconName_;
    std::string iconThemePath_;
    std::string label_;
    std::string toolTip_;
    std::vector<StatusNotifierMenuItem> menu_;
    std::vector<Entry> entries_;
    unsigned revision_ = 1;
};
