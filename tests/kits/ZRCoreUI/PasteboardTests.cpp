/*
 * Checks what a pasteboard makes of a dropped value, which formats it accepts for a drop and how
 * it describes itself. Values are built with the plain GObject calls and released before the
 * result is examined, so the result must own what it holds. Each test stands alone and needs
 * neither a window nor a running main loop.
 */
#include <gtest/gtest.h>

#include <gdk/gdk.h>
#include <gdkmm/contentformats.h>
#include <gio/gio.h>

#include "ZRCoreUI/ZRPasteboard.h"

namespace {

TEST(PasteboardTest, DroppedValuesBecomeTextOrURLItems) {
    GValue text = G_VALUE_INIT;
    g_value_init(&text, G_TYPE_STRING);
    g_value_set_string(&text, "see http://127.0.0.1:9/a");
    const auto fromText = ZRPasteboard::fromValue(&text);
    g_value_unset(&text);
    EXPECT_EQ(fromText.string, "see http://127.0.0.1:9/a");
    EXPECT_TRUE(fromText.urls.empty());

    GFile* web = g_file_new_for_uri("http://127.0.0.1:9/b.mp4");
    GFile* local = g_file_new_for_path("/tmp/links.txt");
    // Appended in this order, which the resulting URLs are expected to keep.
    GSList* files = g_slist_append(g_slist_append(nullptr, web), local);
    GValue list = G_VALUE_INIT;
    g_value_init(&list, GDK_TYPE_FILE_LIST);
    // Setting a boxed value copies it, so the test still owns its own list and both files.
    // Unsetting the value frees the copy, g_slist_free frees only the list cells, and each file
    // needs its own unref.
    g_value_set_boxed(&list, files);
    const auto fromList = ZRPasteboard::fromValue(&list);
    g_value_unset(&list);
    g_slist_free(files);
    g_object_unref(web);
    g_object_unref(local);
    ASSERT_EQ(fromList.urls.size(), 2u);
    EXPECT_EQ(fromList.urls[0].absoluteString(), "http://127.0.0.1:9/b.mp4");
    EXPECT_TRUE(fromList.urls[1].isFileURL());
    EXPECT_FALSE(fromList.string);

    // A type that is neither text nor a file list gives an empty pasteboard, not an error.
    GValue other = G_VALUE_INIT;
    g_value_init(&other, G_TYPE_INT);
    const auto fromOther = ZRPasteboard::fromValue(&other);
    EXPECT_FALSE(fromOther.string);
    EXPECT_TRUE(fromOther.urls.empty());
}

TEST(PasteboardTest, TextAndURLListsAreAcceptedPicturesAreNot) {
    struct Case {
        std::vector<Glib::ustring> mimeTypes;
        bool accepted;
    };
    // One usable type is enough: a picture that also comes as text is accepted, a picture alone is
    // not.
    const std::vector<Case> cases = {
        {{"text/plain;charset=utf-8"}, true},
        {{"text/uri-list"}, true},
        {{"image/png", "text/plain"}, true},
        {{"image/png"}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZRPasteboard::acceptsFormats(Gdk::ContentFormats::create(c.mimeTypes)), c.accepted)
            << (c.mimeTypes.empty() ? "none" : c.mimeTypes.front());
    }
    EXPECT_FALSE(ZRPasteboard::acceptsFormats({}));
    // The URL list first, so that it wins over the text of the same drag.
    EXPECT_EQ(ZRPasteboard::acceptedTypes().front(), GDK_TYPE_FILE_LIST);
}

TEST(PasteboardTest, TheDescriptionNamesKindsAndSizesNeverContent) {
    ZRPasteboard pasteboard{std::string("secret text"), {}, {}};
    EXPECT_EQ(pasteboard.description(), "<pasteboard: text of 11 bytes>");
    // Once types are listed they take the place of the text in the description, though the string
    // is still set.
    pasteboard.types = {{ZRPasteboard::kPlainTextType, 11}};
    EXPECT_EQ(pasteboard.description(), "<pasteboard: text/plain;charset=utf-8 (11)>");
    EXPECT_EQ(ZRPasteboard().description(), "<pasteboard: empty>");
}

}  // namespace
