/*
 * Draws small widgets off screen and reads back single pixels, then drives their input methods
 * directly and counts the actions that follow. Each drawing passes through rendertest::Rendering,
 * which hands the widget a Cairo context over an image of the chosen size. Tests that depend on an
 * allocated size or on picking first present a window and run the main loop until the size is
 * there. Menu items are tried through a real action group, and alerts both as a sheet, which is
 * answered later, and as a modal call, which needs its answer arranged beforehand.
 */
#include <gtest/gtest.h>

#include <gdkmm/pixbuf.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <optional>
#include <string>
#include <vector>

#include "ZRCoreUI/ZRAlert.h"
#include "src/support/AppTestSupport.h"
#include "src/ui/util/RenderSupport.h"
#include "testkit/TestEnvironment.h"
#include "ui/util/AlertProxy.h"
#include "ui/util/ZRDownloadTitleTextField.h"
#include "ui/util/ZRFormatTextAttachment.h"
#include "ui/util/ZRThumbnailImageView.h"
#include "ui/util/ZRTokenLabel.h"

namespace {

// A picture of width × 1 pixels: red on the left half, blue on the right.
Glib::RefPtr<Gdk::Texture> redBluePicture(int width) {
    // Without alpha at 8 bits a pixel takes 3 bytes, hence the x * 3 below. The picture has a
    // single row, so the row stride never enters the index.
    auto pixbuf = Gdk::Pixbuf::create(Gdk::Colorspace::RGB, false, 8, width, 1);
    guint8* pixels = pixbuf->get_pixels();
    for (int x = 0; x < width; ++x) {
        // The division drops the remainder: width 2 gives one red and one blue pixel, width 3
        // gives one red and two blue.
        const bool left = x < width / 2;
        pixels[x * 3] = left ? 255 : 0;
        pixels[x * 3 + 1] = 0;
        pixels[x * 3 + 2] = left ? 0 : 255;
    }
    return Gdk::Texture::create_for_pixbuf(pixbuf);
}

// Stops at the first hit. With a tolerance of 10, each component must be at least 245 and the
// pixel fully opaque, so the faint edges of a glyph alone do not count as text.
bool anyWhite(const rendertest::Rendering& picture, int width, int height) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (picture.isColor(x, y, 1, 1, 1, 10)) {
                return true;
            }
        }
    }
    return false;
}

class ZRThumbnailImageViewUI : public UITestBase {};

TEST_F(ZRThumbnailImageViewUI, WithoutAPictureTheNameIsDrawnWhiteOnBlack) {
    ZRThumbnailImageView view;
    EXPECT_FALSE(view.hasImageLayer());
    // The drawing happens inside the constructor, so this picture keeps the state of this moment
    // whatever is set on the view later.
    rendertest::Rendering empty(160, 90, [&](const auto& cr) { view.draw(cr, 160, 90); });
    EXPECT_TRUE(empty.isColor(0, 0, 0, 0, 0)) << "a plain black box, square corners";
    EXPECT_FALSE(anyWhite(empty, 160, 90)) << "no name, no text";

    // A picture, then none again: the layer goes and the name shows.
    view.setDownloaderName("vimeo");
    view.setImage(redBluePicture(2));
    EXPECT_TRUE(view.hasImageLayer());
    // An empty reference is the way to take a picture away again. The name was set before the
    // picture came and must still be there afterwards.
    view.setImage({});
    EXPECT_FALSE(view.hasImageLayer());
    rendertest::Rendering named(160, 90, [&](const auto& cr) { view.draw(cr, 160, 90); });
    EXPECT_TRUE(anyWhite(named, 160, 90));
    // The black box still reaches into the corner, so only a view with a picture is rounded.
    EXPECT_TRUE(named.isColor(2, 2, 0, 0, 0));
}

TEST_F(ZRThumbnailImageViewUI, APictureFillsTheViewKeepingItsAspectWithTheTopCornersRounded) {
    ZRThumbnailImageView view;
    view.setDownloaderName("ignored");
    view.setImage(redBluePicture(2));  // 2 × 1, shown 200 × 100 in a 100 × 100 view
    rendertest::Rendering picture(100, 100, [&](const auto& cr) { view.draw(cr, 100, 100); });
    // The wide tolerance allows for blending while two pixels are scaled up to 200. If the
    // blending is linear, x = 10 lies a tenth of the way from red to blue, about 26 of 255 off,
    // well within 60.
    EXPECT_TRUE(picture.isColor(10, 50, 1, 0, 0, 60)) << "the middle of the picture";
    EXPECT_TRUE(picture.isColor(90, 50, 0, 0, 1, 60));
    // The limit is half coverage and not zero, because an antialiased curve may still touch the
    // corner pixel.
    EXPECT_LT(picture.at(0, 0).alpha, 128) << "top left rounded";
    EXPECT_LT(picture.at(99, 0).alpha, 128) << "top right rounded";
    EXPECT_EQ(picture.at(0, 99).alpha, 255) << "bottom corners square";
    EXPECT_EQ(picture.at(99, 99).alpha, 255);
    EXPECT_FALSE(anyWhite(picture, 100, 100)) << "no name over a picture";
}

TEST_F(ZRThumbnailImageViewUI, AClickActsOnlyWhenItEndsInside) {
    Gtk::Window window;
    ZRThumbnailImageView view;
    view.set_size_request(120, 68);
    window.set_child(view);
    window.present();
    // The release points below are chosen against a width of 120, so the view must have been given
    // its size first.
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return view.get_width() == 120; }));
    int actions = 0;
    view.setAction([&] { ++actions; });

    view.mouseDown();
    EXPECT_TRUE(view.isPressed());
    view.mouseUp(60, 30);
    EXPECT_EQ(actions, 1);
    EXPECT_FALSE(view.isPressed());

    view.mouseDown();
    // 130 lies past the right edge at 120, and -2 further down lies above the top edge. Each is
    // preceded by a press of its own, so only the place of the release can stop the action.
    view.mouseUp(130, 30);
    view.mouseDown();
    view.mouseUp(60, -2);
    EXPECT_EQ(actions, 1) << "released outside";
    // This point is inside, so the count stays at 1 only if the release outside has already ended
    // the press.
    view.mouseUp(60, 30);
    EXPECT_EQ(actions, 1) << "a release without a press";
    window.close();
}

class ZRDownloadTitleTextFieldUI : public UITestBase {};

TEST_F(ZRDownloadTitleTextFieldUI, ClicksFallThroughUntilItHasADoubleAction) {
    Gtk::Window window;
    Gtk::Box row;
    ZRDownloadTitleTextField title;
    title.set_text("A video with a long title");
    row.append(title);
    window.set_child(row);
    window.present();
    // Picking works on allocated sizes, and the middle of a title of width 0 would say nothing.
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return title.get_width() > 0; }));
    // The middle is measured in the title's own coordinates but handed to the row. That works
    // because the title is the row's only child and starts where the row starts.
    const double x = title.get_width() / 2.0, y = title.get_height() / 2.0;

    EXPECT_EQ(row.pick(x, y), &row) << "the row takes the click";
    int doubles = 0;
    title.setDoubleAction([&] { ++doubles; });
    EXPECT_EQ(row.pick(x, y), &title);

    // Of the counts 1, 2, 3 and 2, only the two 2s may act. A check for "two or more" would give 3
    // here.
    for (int count : {1, 2, 3, 2}) {
        title.mouseUp(count);
    }
    EXPECT_EQ(doubles, 2) << "exactly two clicks, twice";

    // An empty action brings back the state from before: the row is picked again, and a double
    // click has nothing left to call.
    title.setDoubleAction({});
    EXPECT_EQ(row.pick(x, y), &row);
    title.mouseUp(2);
    EXPECT_EQ(doubles, 2);
    window.close();
}

class ZRTokenLabelUI : public UITestBase {};

TEST_F(ZRTokenLabelUI, AWhiteTokenOnDarkGreyFourPointsLargerThanItsText) {
    ZRTokenLabel token("%(title)s");
    const int width = token.get_content_width(), height = token.get_content_height();
    ZRTokenLabel empty;
    // With no text only the padding remains, which fixes the constant part of the width whatever
    // font is in use.
    EXPECT_EQ(empty.get_content_width(), ZRTokenLabel::kPadding);
    EXPECT_GT(width, 30);

    rendertest::Rendering picture(width, height, [&](const auto& cr) { token.draw(cr, width, height); });
    EXPECT_LT(picture.at(0, 0).alpha, 128) << "rounded";
    // x = 1 lies in the padding, left of the text, and half the height keeps clear of the rounded
    // corners, so this pixel shows the plain background. A third of 255 is 85.
    EXPECT_TRUE(picture.isColor(1, height / 2, 1.0 / 3, 1.0 / 3, 1.0 / 3));
    EXPECT_TRUE(anyWhite(picture, width, height));

    // A new text has to update the requested size as well, otherwise the longer token would be cut
    // off.
    token.setText("%(title)s and more");
    EXPECT_GT(token.get_content_width(), width);
}

class ZRFormatTextAttachmentUI : public UITestBase {};

TEST_F(ZRFormatTextAttachmentUI, TheBadgeIsEightPointsWiderThanItsTextAndSitsThreePointsFurther) {
    ZRFormatTextAttachment attachment("MP4");
    // The caller owns the cell and deletes it at the end of the test, after the drawing that still
    // uses it.
    auto* cell = attachment.makeCell();
    EXPECT_EQ(cell->stringValue(), "MP4");
    double width = 0, height = 0;
    cell->cellSize(width, height);
    // Text widths depend on the font, so a longer text is only compared with a shorter one. The
    // exact number is checked on the blank cell, which has no text to measure.
    ZRFormatTextAttachmentCell wider("MP4 MP4");
    double widerWidth = 0, widerHeight = 0;
    wider.cellSize(widerWidth, widerHeight);
    EXPECT_GT(widerWidth, width);
    ZRFormatTextAttachmentCell blank("");
    double blankWidth = 0, blankHeight = 0;
    blank.cellSize(blankWidth, blankHeight);
    EXPECT_DOUBLE_EQ(blankWidth, ZRFormatTextAttachmentCell::kExtraWidth);

    // A frame that does not start at zero tells an offset from a fixed position: y goes from 20 to
    // 23, while x and the width stay as they were.
    const auto badge = ZRFormatTextAttachmentCell::badgeRect({10, 20, width, height});
    EXPECT_DOUBLE_EQ(badge.x, 10);
    EXPECT_DOUBLE_EQ(badge.y, 23);
    EXPECT_DOUBLE_EQ(badge.width, width);

    // The image is 3 rows taller than the cell, since the badge is drawn 3 points below the top of
    // its frame and would otherwise lose its lower edge.
    const int w = static_cast<int>(width), h = static_cast<int>(height) + 3;
    rendertest::Rendering picture(w, h, [&](const auto& cr) {
        cell->drawWithFrame(cr, {0, 0, width, height});
    });
    EXPECT_TRUE(picture.isTransparent(w / 2, 1)) << "nothing above the offset";
    EXPECT_TRUE(picture.isColor(1, 3 + h / 2, 1.0 / 3, 1.0 / 3, 1.0 / 3));
    EXPECT_TRUE(anyWhite(picture, w, h));
    delete cell;
}

TEST_F(ZRFormatTextAttachmentUI, AMenuItemWithABadgeRunsItsAction) {
    // GTK's popover menus read the "custom" attribute as the id of a widget to be placed at this
    // item, so it must match the id under which the widget is added.
    const auto item = ZRFormatTextAttachment::menuItem("1080p", "row.quality(3)", "quality-3");
    auto custom = item->get_attribute_value("custom", Glib::VARIANT_TYPE_STRING);
    ASSERT_TRUE(custom);
    EXPECT_EQ(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(custom).get(), "quality-3");

    Gtk::Window window;
    auto group = Gio::SimpleActionGroup::create();
    std::optional<int> chosen;
    // The detailed name "row.quality(3)" breaks down into the group prefix "row", the action
    // "quality" and the target 3, which GLib reads as a 32-bit integer. The parameter type here
    // has to agree with it.
    group->add_action_with_parameter(
        "quality", Glib::VARIANT_TYPE_INT32, [&](const Glib::VariantBase& value) {
            chosen = Glib::VariantBase::cast_dynamic<Glib::Variant<int>>(value).get();
        });
    window.insert_action_group("row", group);
    ZRFormatTextAttachment badge("MP4");
    auto* button = badge.makeMenuItemWidget("1080p", "row.quality(3)");
    // The button finds the "row" group through its ancestors, so it must be inside the window
    // before it is clicked.
    window.set_child(*button);
    g_signal_emit_by_name(button->gobj(), "clicked");
    testkit::runMainLoopUntilIdle();
    // The optional is still empty if the action never ran, so this fails for a missing call as
    // well as for a wrong number.
    EXPECT_EQ(chosen, 3);
}

// The quality menus' items: text and badges in the given order, the blanks
// between them, a check mark of their own, and the action when chosen.
TEST_F(ZRFormatTextAttachmentUI, ABadgedMenuItemMixesTextAndBadgesAndDrawsItsOwnCheckMark) {
    struct Case {
        const char* name;
        ZRBadgedMenuItem::Pieces pieces;
        std::string plainTitle;
        std::vector<std::string> badges;
    };
    // The plain titles show the rule for blanks: one before a badge, two between a badge and the
    // text after it. So "Main" and "MP4" are one blank apart, "MP4" and "1920x1080" two.
    const std::vector<Case> cases{
        {"text, badge, text",
         {{"Main", false}, {"MP4", true}, {"1920x1080", false}},
         "Main MP4  1920x1080",
         {"MP4"}},
        {"a badge first",
         {{"M4A", true}, {"128 kbit/s", false}, {"LIVE", true}},
         "M4A  128 kbit/s LIVE",
         {"M4A", "LIVE"}},
        {"text only", {{"Original", false}}, "Original", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* item = Gtk::make_managed<ZRBadgedMenuItem>(c.pieces, "row.quality(1)", false);
        EXPECT_EQ(item->plainTitle(), c.plainTitle);
        EXPECT_EQ(item->badges(), c.badges);
        // The pieces follow the check mark in order; the badges are drawn cells.
        std::vector<std::string> shown;
        auto* box = item->get_child();
        ASSERT_NE(box, nullptr);
        auto* child = box->get_first_child();
        ASSERT_NE(child, nullptr);
        // The first child is the check mark, so the walk begins with its sibling. Brackets mark
        // the drawn cells, which makes a badge shown as an ordinary label differ from the expected
        // list.
        for (child = child->get_next_sibling(); child; child = child->get_next_sibling()) {
            // The blanks before every piece but the first.
            EXPECT_EQ(child->get_margin_start() > 0, !shown.empty()) << shown.size();
            if (auto* cell = dynamic_cast<ZRFormatTextAttachmentCell*>(child)) {
                shown.push_back("[" + cell->stringValue() + "]");
            } else if (auto* label = dynamic_cast<Gtk::Label*>(child)) {
                shown.push_back(label->get_text());
            }
        }
        std::vector<std::string> expected;
        for (const auto& [text, isBadge] : c.pieces) {
            expected.push_back(isBadge ? "[" + text + "]" : text);
        }
        EXPECT_EQ(shown, expected);
        // No container has taken the managed item so far. This window adopts it and releases it
        // when the round ends.
        Gtk::Window holder;
        holder.set_child(*item);
    }

    // The check mark is the item's own, its place kept when it is off.
    Gtk::Window window;
    auto group = Gio::SimpleActionGroup::create();
    std::optional<int> chosen;
    group->add_action_with_parameter(
        "quality", Glib::VARIANT_TYPE_INT32, [&](const Glib::VariantBase& value) {
            chosen = Glib::VariantBase::cast_dynamic<Glib::Variant<int>>(value).get();
        });
    window.insert_action_group("row", group);
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    auto* on =
        Gtk::make_managed<ZRBadgedMenuItem>(ZRBadgedMenuItem::Pieces{{"MP4", true}}, "row.quality(0)", true);
    auto* off =
        Gtk::make_managed<ZRBadgedMenuItem>(ZRBadgedMenuItem::Pieces{{"MP4", true}}, "row.quality(4)", false);
    box->append(*on);
    box->append(*off);
    window.set_child(*box);
    EXPECT_TRUE(on->isChecked());
    EXPECT_FALSE(off->isChecked());
    auto* onMark = on->get_child()->get_first_child();
    auto* offMark = off->get_child()->get_first_child();
    EXPECT_EQ(onMark->get_opacity(), 1);
    // GTK gives an invisible widget no space in a layout, so the mark is made fully transparent
    // instead. Titles of checked and unchecked items then begin at the same x.
    EXPECT_EQ(offMark->get_opacity(), 0);
    EXPECT_TRUE(offMark->get_visible()) << "the mark's place is kept";
    // The two items have the targets 0 and 4, so a 4 shows that the clicked item sent its own.
    g_signal_emit_by_name(off->gobj(), "clicked");
    testkit::runMainLoopUntilIdle();
    EXPECT_EQ(chosen, 4);
}

class AlertProxyUI : public UITestBase {};

TEST_F(AlertProxyUI, ASheetOnAVisibleWindowElseModalWithTheSameHandler) {
    Gtk::Window window;
    window.present();
    testkit::runMainLoopUntilIdle();
    ZRAlert alert;
    alert.setMessageText("Imported 3 links");
    alert.addOKButton();
    std::optional<int> answer;
    // The proxy is a temporary and is gone at the end of this statement, while the sheet is still
    // open. The handler therefore has to outlive it, and the alert itself is kept by the test.
    AlertProxy(alert).beginAlert(&window, [&](int response) { answer = response; });
    EXPECT_FALSE(answer) << "a sheet does not wait";
    EXPECT_TRUE(alert.isShown());
    EXPECT_EQ(alert.window().get_transient_for(), &window);
    g_signal_emit_by_name(alert.buttons().front()->gobj(), "clicked");
    ASSERT_TRUE(testkit::runMainLoopUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, ZRAlert::kFirstButtonReturn);

    // A hidden window, and none: modal, answered before the call returns.
    window.set_visible(false);
    // The cast gives both list elements the same pointer type, without which the loop's list could
    // not be deduced.
    for (Gtk::Window* target : {&window, static_cast<Gtk::Window*>(nullptr)}) {
        // The answerer must exist before beginAlert(), because a modal call does not return until
        // a button has been chosen. "Cancel" was added second, hence the second button's code
        // below.
        apptest::AlertAnswerer answerer({{"Cancel"}});
        ZRAlert modal;
        modal.setMessageText("Nothing found");
        modal.addOKButton();
        modal.addCancelButton();
        std::optional<int> modalAnswer;
        AlertProxy(modal).beginAlert(target, [&](int response) { modalAnswer = response; });
        EXPECT_EQ(modalAnswer, ZRAlert::kSecondButtonReturn);
        EXPECT_NE(modal.window().get_transient_for(), &window);
    }
    apptest::AlertAnswerer answerer({{"OK"}});
    AlertProxy(alert).beginAlert(nullptr);  // the default handler
    EXPECT_EQ(answerer.answered(), 1u);
}

}  // namespace
