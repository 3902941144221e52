/*
 * Hands a drop to a drop zone subclass by emitting the GTK "drop" signal directly, with no pointer
 * or second program involved. The text travels in a GValue from the view's drop target to the
 * subclass's processContents, whose answer comes back as the signal's result. The same view is
 * then asked for its menu and switched between its modes.
 */
#include <gtest/gtest.h>

#include <gtkmm/window.h>

#include "VarquineUI/VQDropZoneView.h"
#include "testkit/TestEnvironment.h"

namespace {

// Takes text, counts what it was handed.
class TextZone : public VQDropZoneView {
public:
    std::vector<std::string> received;
    std::string helpOverlayText() const override { return "Drop here"; }
    Gdk::DragAction dragOperation(const Glib::RefPtr<Gdk::ContentFormats>& formats) const override {
        // A drag action of 0 names no action at all, which is how a drag with unusable formats is
        // turned down.
        return ZRPasteboard::acceptsFormats(formats) ? Gdk::DragAction::COPY : Gdk::DragAction(0);
    }
    bool processContents(const ZRPasteboard& pasteboard) override {
        received.push_back(pasteboard.string.value_or(""));
        return true;
    }
    void registerRequiredDragTypes() override { registerForDraggedTypes({G_TYPE_STRING}); }
};

class DropZoneViewUI : public UITestBase {};

TEST_F(DropZoneViewUI, ADropReachesTheSubclassAndTheKitsMenuIsEmpty) {
    Gtk::Window window;
    auto* zone = Gtk::make_managed<TextZone>();
    window.set_child(*zone);
    zone->awakeFromNib();
    window.present();
    testkit::runMainLoopUntilIdle();

    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    g_value_set_string(&value, "dropped text");
    gboolean taken = FALSE;
    // The signal goes through C varargs, so the coordinates have to be written as doubles; a plain
    // 5 would be read wrongly. The handler's boolean result lands in taken.
    g_signal_emit_by_name(zone->dropTarget()->gobj(), "drop", &value, 5.0, 5.0, &taken);
    // g_value_set_string made its own copy of the text, and this releases it once the emission is
    // over.
    g_value_unset(&value);
    EXPECT_TRUE(taken);
    EXPECT_EQ(zone->received, std::vector<std::string>{"dropped text"});
    EXPECT_FALSE(zone->isHighlighted());

    EXPECT_FALSE(zone->showMenu(1, 1)) << "the kit's own menu has nothing to show";
    EXPECT_EQ(zone->menuPopover(), nullptr);

    zone->setMode(VQDropZoneView::Mode::hidden);
    EXPECT_EQ(zone->mode(), VQDropZoneView::Mode::hidden);
    zone->setMode(VQDropZoneView::Mode::full);
    testkit::runMainLoopUntilIdle();  // draws in either mode
    window.destroy();
}

}  // namespace
