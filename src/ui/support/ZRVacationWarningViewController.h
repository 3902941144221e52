#pragma once

#include "VarquineUI/VQSupportPanes.h"

// Lumora's notice in the support dialog while support is on vacation.
class ZRVacationWarningViewController : public VQDefaultVacationWarningViewController {
public:
    static constexpr const char* kNibName = "ZRVacationWarningViewController";

    explicit ZRVacationWarningViewController(VQDateRange dateRange)
        : VQDefaultVacationWarningViewController(dateRange, kNibName) {}
};
