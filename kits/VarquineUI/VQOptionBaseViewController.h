#pragma once

#include <gtkmm/box.h>
#include <gtkmm/widget.h>

#include <functional>
#include <memory>
#include <string>

// How an option row reaches the value it edits: read and write the setting
// (a preference, a site's option) it stands for.
template <class T>
struct VQValueBinding {
    std::function<T()> get;
    std::function<void(T)> set;
};

// One row of an options list: a title and a control bound to one value. The
// row writes the value as the user changes it and then tells
// valueChangeObservation; reloadValue() shows the value as it is stored now.
// Main thread only.
class VQOptionBaseViewController {
public:
    using VisibilityRule = std::function<bool()>;
    // The default rule: the row is always shown.
    static VisibilityRule alwaysVisible();

    explicit VQOptionBaseViewController(std::string title, VisibilityRule visibility = alwaysVisible());
    virtual ~VQOptionBaseViewController();
    VQOptionBaseViewController(const VQOptionBaseViewController&) = delete;
    VQOptionBaseViewController& operator=(const VQOptionBaseViewController&) = delete;

    const std::string& title() const { return title_; }
    // The row's view, made (and filled with the value) on first use.
    Gtk::Widget& view();
    bool isViewLoaded() const { return view_ != nullptr; }
    bool isVisible() const;
    // Shows the stored value again; does not write it or tell the observer.
    virtual void reloadValue() {}

    // Takes a row's view out of the box (or other parent) that shows it.
    static void removeFromParent(Gtk::Widget& view);

    // Runs after every change the user made through the row.
    std::function<void()> valueChangeObservation;

protected:
    virtual std::unique_ptr<Gtk::Widget> makeView() = 0;
    // For subclasses, after they wrote the value.
    void valueDidChange();
    // A row with the title at the start and the control at the end.
    std::unique_ptr<Gtk::Box> makeTitledRow(Gtk::Widget& control) const;

private:
    std::string title_;
    VisibilityRule visibility_;
    std::unique_ptr<Gtk::Widget> view_;
};
