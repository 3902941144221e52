#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZRCore/ZRObject.h"

// A model of a bar of touch controls: which items it holds, in which order,
// and what each item shows (images, labels, selection, enabled state). No
// device draws it on Linux; the application keeps it up to date as it would
// keep a real one, so the controls' state lives in one place and can be read.
//
// Items are made by the bar's delegate the first time they are asked for and
// are kept from then on; afterwards only their state changes. Code that
// updates an item looks it up by its identifier and by its kind:
//
//     TouchBar& bar = ZRTouchBarController::shared().touchBar();
//     if (auto* control = bar.item<TouchBarSegmentedItem>("StartPauseStop")) {
//         control->setImage("PauseTouchBar", 0);
//         control->setEnabled(true, 0);
//     }
//     if (auto* clear = bar.item<TouchBarButtonItem>("Clear")) {
//         clear->setEnabled(false);
//     }
//
// Touching a control is press() for a button and touch(segment) for a
// segmented control; they run the item's action as a touch would. Main thread only.

class TouchBar;

// One item of the bar, told apart by its identifier.
class TouchBarItem {
public:
    explicit TouchBarItem(std::string identifier) : identifier_(std::move(identifier)) {}
    virtual ~TouchBarItem() = default;
    TouchBarItem(const TouchBarItem&) = delete;
    TouchBarItem& operator=(const TouchBarItem&) = delete;

    const std::string& identifier() const { return identifier_; }

    // Whether assistive technologies see the control as one element.
    bool isAccessibilityElement() const { return accessibilityElement_; }
    void setAccessibilityElement(bool element) { accessibilityElement_ = element; }

private:
    std::string identifier_;
    bool accessibilityElement_ = false;
};

// A button with an image (by resource name) or a title.
class TouchBarButtonItem : public TouchBarItem {
public:
    using Action = std::function<void(TouchBarButtonItem& sender)>;

    TouchBarButtonItem(std::string identifier, std::string image, Action action)
        : TouchBarItem(std::move(identifier)), image_(std::move(image)), action_(std::move(action)) {}

    const std::string& image() const { return image_; }
    void setImage(std::string image) { image_ = std::move(image); }
    const std::string& title() const { return title_; }
    void setTitle(std::string title) { title_ = std::move(title); }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    const std::string& accessibilityTitle() const { return accessibilityTitle_; }
    void setAccessibilityTitle(std::string title) { accessibilityTitle_ = std::move(title); }

    // A touch: runs the action unless the button is disabled.
    void press();

private:
    std::string image_;
    std::string title_;
    bool enabled_ = true;
    std::string accessibilityTitle_;
    Action action_;
};

// A row of segments, each with a label or an image.
class TouchBarSegmentedItem : public TouchBarItem {
public:
    // selectOne keeps the touched segment selected; momentary selects it only
    // while the action runs.
    enum class TrackingMode { selectOne, momentary };

    struct Segment {
        std::string label;
        std::string image;
        bool enabled = true;
        // What assistive technologies say for the segment (label, title,
        // value and value description alike); empty when it has no element of its own.
        std::string accessibilityLabel;
    };

    using Action = std::function<void(TouchBarSegmentedItem& sender)>;

    TouchBarSegmentedItem(std::string identifier, std::vector<Segment> segments, TrackingMode mode,
                          Action action)
        : TouchBarItem(std::move(identifier)),
          segments_(std::move(segments)),
          trackingMode_(mode),
          action_(std::move(action)) {}

    // Made from labels or from images, one segment each.
    static std::vector<Segment> segmentsWithLabels(const std::vector<std::string>& labels);
    static std::vector<Segment> segmentsWithImages(const std::vector<std::string>& images);

    int segmentCount() const { return static_cast<int>(segments_.size()); }
    TrackingMode trackingMode() const { return trackingMode_; }
    // The segment, or nothing for an index outside the control.
    const Segment* segment(int index) const;

    void setLabel(std::string label, int segment);
    void setImage(std::string image, int segment);
    void setEnabled(bool enabled, int segment);
    bool isEnabled(int segment) const;
    void setAccessibilityLabel(std::string label, int segment);

    // -1 when no segment is selected.
    int selectedSegment() const { return selectedSegment_; }
    // An index outside the control selects none (-1).
    void setSelectedSegment(int index);

    // A touch on the segment: selects it (for the action to read) and runs
    // the action; an enabled segment only.
    void touch(int segment);

private:
    std::vector<Segment> segments_;
    TrackingMode trackingMode_;
    Action action_;
    int selectedSegment_ = -1;
};

// Makes the items of a bar when they are first asked for. Held weakly.
class TouchBarDelegate : public virtual ZRObject {
public:
    virtual ~TouchBarDelegate() = default;
    // The item for the identifier, or nothing for one the delegate does not know.
    virtual std::unique_ptr<TouchBarItem> makeItemForIdentifier(TouchBar& touchBar,
                                                                const std::string& identifier) = 0;
};

class TouchBar {
public:
    // Standard identifiers that stand for spacing, never for an item.
    static constexpr std::string_view kFlexibleSpace = "TouchBar.flexibleSpace";
    static constexpr std::string_view kFixedSpace = "TouchBar.fixedSpace";

    TouchBar() = default;
    TouchBar(const TouchBar&) = delete;
    TouchBar& operator=(const TouchBar&) = delete;

    // Held weakly: a delegate that is destroyed reads as none.
    TouchBarDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(TouchBarDelegate* delegate) { delegate_ = delegate; }

    const std::vector<std::string>& defaultItemIdentifiers() const { return defaultItemIdentifiers_; }
    void setDefaultItemIdentifiers(std::vector<std::string> identifiers);

    // Set when the user may rearrange the bar; nothing means a fixed bar.
    const std::optional<std::string>& customizationIdentifier() const { return customizationIdentifier_; }
    void setCustomizationIdentifier(std::optional<std::string> identifier) {
        customizationIdentifier_ = std::move(identifier);
    }

    static bool isSpace(std::string_view identifier);

    // The item of one of the bar's identifiers, made by the delegate on the
    // first ask; nothing for a space, an identifier the bar does not hold, or
    // one the delegate makes no item for.
    TouchBarItem* item(const std::string& identifier);
    template <class Item>
    Item* item(const std::string& identifier) {
        return dynamic_cast<Item*>(item(identifier));
    }

    // The items in bar order, spaces left out.
    std::vector<TouchBarItem*> items();

private:
    ZRWeakReference<TouchBarDelegate> delegate_;
    std::vector<std::string> defaultItemIdentifiers_;
    std::optional<std::string> customizationIdentifier_;
    struct Made {
        std::string identifier;
        std::unique_ptr<TouchBarItem> item;  // null when the delegate made none
    };
    std::vector<Made> made_;
};
