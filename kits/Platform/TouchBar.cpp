/*
 * Holds the state of a bar of touch controls and runs their actions when a touch is simulated. The
 * bar's identifier list decides what exists and in which order, and a lookup by identifier asks
 * the delegate for an item once, then answers from the cache. Set the delegate before the first
 * lookup, because an empty result is cached as well. Segment setters ignore an index outside the
 * control.
 */
#include "Platform/TouchBar.h"

#include <algorithm>

void TouchBarButtonItem::press() {
    if (enabled_ && action_) {
        action_(*this);
    }
}

std::vector<TouchBarSegmentedItem::Segment> TouchBarSegmentedItem::segmentsWithLabels(
    const std::vector<std::string>& labels) {
    std::vector<Segment> segments;
    for (const auto& label : labels) {
        segments.push_back(Segment{label, {}, true, {}});
    }
    return segments;
}

std::vector<TouchBarSegmentedItem::Segment> TouchBarSegmentedItem::segmentsWithImages(
    const std::vector<std::string>& images) {
    std::vector<Segment> segments;
    for (const auto& image : images) {
        segments.push_back(Segment{{}, image, true, {}});
    }
    return segments;
}

// The pointer stays good for the item's lifetime, since no method adds or removes segments after
// construction.
const TouchBarSegmentedItem::Segment* TouchBarSegmentedItem::segment(int index) const {
    if (index < 0 || index >= segmentCount()) {
        return nullptr;
    }
    return &segments_[static_cast<std::size_t>(index)];
}

void TouchBarSegmentedItem::setLabel(std::string label, int segment) {
    if (segment >= 0 && segment < segmentCount()) {
        segments_[static_cast<std::size_t>(segment)].label = std::move(label);
    }
}

void TouchBarSegmentedItem::setImage(std::string image, int segment) {
    if (segment >= 0 && segment < segmentCount()) {
        segments_[static_cast<std::size_t>(segment)].image = std::move(image);
    }
}

void TouchBarSegmentedItem::setEnabled(bool enabled, int segment) {
    if (segment >= 0 && segment < segmentCount()) {
        segments_[static_cast<std::size_t>(segment)].enabled = enabled;
    }
}

bool TouchBarSegmentedItem::isEnabled(int segment) const {
    const Segment* found = this->segment(segment);
    return found && found->enabled;
}

void TouchBarSegmentedItem::setAccessibilityLabel(std::string label, int segment) {
    if (segment >= 0 && segment < segmentCount()) {
        segments_[static_cast<std::size_t>(segment)].accessibilityLabel = std::move(label);
    }
}

// Runs no action and accepts a disabled segment. With three segments, 2 is stored, while 3 or -4
// becomes -1.
void TouchBarSegmentedItem::setSelectedSegment(int index) {
    selectedSegment_ = (index >= 0 && index < segmentCount()) ? index : -1;
}

void TouchBarSegmentedItem::touch(int segment) {
    if (!isEnabled(segment)) {
        return;
    }
    selectedSegment_ = segment;
    if (action_) {
        action_(*this);
    }
    // The reset follows the action, so a selection made inside a momentary action is dropped too.
    if (trackingMode_ == TrackingMode::momentary) {
        // A momentary control shows no selection once the finger is off.
        selectedSegment_ = -1;
    }
}

// Items already made stay cached: an identifier that is dropped and later listed again gives the
// same item with its state.
void TouchBar::setDefaultItemIdentifiers(std::vector<std::string> identifiers) {
    defaultItemIdentifiers_ = std::move(identifiers);
}

bool TouchBar::isSpace(std::string_view identifier) {
    return identifier == kFlexibleSpace || identifier == kFixedSpace;
}

TouchBarItem* TouchBar::item(const std::string& identifier) {
    if (isSpace(identifier) || std::find(defaultItemIdentifiers_.begin(), defaultItemIdentifiers_.end(),
                                         identifier) == defaultItemIdentifiers_.end()) {
        return nullptr;
    }
    // Matches the identifier that was asked for, not the item's own. A cached null is returned
    // here, without asking the delegate again.
    for (const auto& made : made_) {
        if (made.identifier == identifier) {
            return made.item.get();
        }
    }
    std::unique_ptr<TouchBarItem> item;
    if (auto* delegate = delegate_.get()) {
        item = delegate->makeItemForIdentifier(*this, identifier);
    }
    // Taken before the move empties the local pointer; the item itself stays put when the cache
    // grows.
    TouchBarItem* result = item.get();
    made_.push_back(Made{identifier, std::move(item)});
    return result;
}

// Makes items not yet made; an identifier listed twice yields the same pointer twice.
std::vector<TouchBarItem*> TouchBar::items() {
    std::vector<TouchBarItem*> result;
    for (const auto& identifier : defaultItemIdentifiers_) {
        if (auto* found = item(identifier)) {
            result.push_back(found);
        }
    }
    return result;
}
