#pragma once

#include <gtkmm/searchentry.h>
#include <gtkmm/widget.h>

#include "ZRCoreUI/ZRNib.h"

// The content of the search popover: a search across video sites and the
// list of top downloads. So far the search field alone.
class ZRSearchAndTopDownloadsViewController : public ZRNibController {
public:
    static constexpr const char* kNibName = "ZRSearchAndTopDownloadsViewController";

    ZRSearchAndTopDownloadsViewController();

    Gtk::Widget& view() const { return outlet<Gtk::Widget>("view"); }
    Gtk::SearchEntry& searchField() const { return outlet<Gtk::SearchEntry>("searchField"); }
};
