#pragma once

#include <gtkmm/box.h>

#include <memory>
#include <vector>

#include "VarquineUI/VQOptionBaseViewController.h"

// A column of option rows that it owns, in the given order.
class VQOptionsBaseViewController {
public:
    explicit VQOptionsBaseViewController(
        std::vector<std::unique_ptr<VQOptionBaseViewController>> controllers);
    ~VQOptionsBaseViewController();
    VQOptionsBaseViewController(const VQOptionsBaseViewController&) = delete;
    VQOptionsBaseViewController& operator=(const VQOptionsBaseViewController&) = delete;

    Gtk::Box& view() { return box_; }
    const std::vector<std::unique_ptr<VQOptionBaseViewController>>& controllers() const {
        return controllers_;
    }

    // Puts the rows' views into the box, in order, taking each from wherever
    // it was shown before; so filling a box again moves the same rows.
    static void populateStackView(Gtk::Box& stack,
                                  const std::vector<VQOptionBaseViewController*>& controllers);

private:
    std::vector<std::unique_ptr<VQOptionBaseViewController>> controllers_;
    Gtk::Box box_{Gtk::Orientation::VERTICAL, 0};
};
