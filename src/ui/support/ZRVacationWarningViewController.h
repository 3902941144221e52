#pragma once

#include <memory>

#include "VarquineUI/VQSupportPanes.h"

// Lumora's notice in the support dialog while support is on vacation: the
// kit's text with a way to the help, which answers most questions meanwhile.
class ZRVacationWarningViewController : public VQDefaultVacationWarningViewController {
public:
    static constexpr const char* kNibName = "ZRVacationWarningViewController";

    explicit ZRVacationWarningViewController(VQDateRange dateRange)
        : VQDefaultVacationWarningViewController(dateRange, kNibName) {}

    Gtk::Widget& view() override;
    // Opens the help's index page.
    void showHelp();

private:
    std::unique_ptr<Gtk::Widget> box_;
};
