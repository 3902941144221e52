#pragma once

#include <gtkmm/builder.h>
#include <gtkmm/widget.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ZRCore/ZRLog.h"

// A window or view described by a GtkBuilder file named after its controller,
// kept in the application's GResource under kResourcePrefix. A nib that is
// missing or broken, and an outlet that is missing or of the wrong type, are
// programming errors: they end the program.
class ZRNib {
public:
    static constexpr const char* kResourcePrefix = "/com/quenbright/Lumora/ui/";

    // "ZRMainWindow" -> "/com/quenbright/Lumora/ui/ZRMainWindow.ui"
    static std::string resourcePath(std::string_view nibName);

    // Texts marked translatable are looked up in the "lumora" domain.
    static Glib::RefPtr<Gtk::Builder> load(std::string_view nibName);
    // The same from the file's text; the name only labels errors.
    static Glib::RefPtr<Gtk::Builder> loadFromString(std::string_view uiText,
                                                     std::string_view nibName = "string");

    // The name a builder was loaded under ("" for one made elsewhere).
    static std::string nibName(const Glib::RefPtr<Gtk::Builder>& builder);

    // A widget outlet comes back as a reference (owned by its window, or by
    // whoever takes a top-level one), any other object as a RefPtr.
    template <class T>
    static decltype(auto) outlet(const Glib::RefPtr<Gtk::Builder>& builder, const char* identifier) {
        checkOutlet(builder, identifier, T::get_base_type());
        if constexpr (std::is_base_of_v<Gtk::Widget, T>) {
            return static_cast<T&>(*builder->get_widget<T>(identifier));
        } else {
            return builder->get_object<T>(identifier);
        }
    }

    // A widget of a class of ours deriving from a gtkmm widget, made through
    // its (BaseObjectType*, const Glib::RefPtr<Gtk::Builder>&, args...) constructor.
    template <class T, class... Args>
    static T& derivedOutlet(const Glib::RefPtr<Gtk::Builder>& builder, const char* identifier,
                            Args&&... args) {
        checkOutlet(builder, identifier, T::get_base_type());
        T* widget = Gtk::Builder::get_widget_derived<T>(builder, identifier, std::forward<Args>(args)...);
        ZRAssert(widget != nullptr, "outlet has another C++ class already");
        return *widget;
    }

    static bool hasOutlet(const Glib::RefPtr<Gtk::Builder>& builder, const char* identifier);

private:
    static void checkOutlet(const Glib::RefPtr<Gtk::Builder>& builder, const char* identifier, GType type);
};

// A controller that owns the builder of its nib, and with it every object the
// nib made.
class ZRNibController {
public:
    explicit ZRNibController(std::string_view nibName);
    ZRNibController(std::string_view nibName, Glib::RefPtr<Gtk::Builder> builder);
    virtual ~ZRNibController();

    const std::string& nibName() const { return nibName_; }
    const Glib::RefPtr<Gtk::Builder>& builder() const { return builder_; }

    template <class T>
    decltype(auto) outlet(const char* identifier) const {
        return ZRNib::outlet<T>(builder_, identifier);
    }

    ZRNibController(const ZRNibController&) = delete;
    ZRNibController& operator=(const ZRNibController&) = delete;

private:
    std::string nibName_;
    Glib::RefPtr<Gtk::Builder> builder_;
};

// A controller of the top-level window with the builder id "window"; the
// window is destroyed with the controller.
class ZRWindowController : public ZRNibController {
public:
    static constexpr const char* kWindowOutlet = "window";

    explicit ZRWindowController(std::string_view nibName);
    ZRWindowController(std::string_view nibName, Glib::RefPtr<Gtk::Builder> builder);
    ~ZRWindowController() override;

    Gtk::Window& window() const { return *window_; }
    // Joins the running application and brings the window to the front.
    void showWindow();
    void close();

private:
    std::unique_ptr<Gtk::Window> window_;
};
