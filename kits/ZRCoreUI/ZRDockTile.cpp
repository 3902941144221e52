/*
 * Holds the badge state shared by the whole process and signals real changes only; setting an
 * equal value emits nothing.
 */
#include "ZRCoreUI/ZRDockTile.h"

#include <charconv>
#include <utility>

ZRDockTile& ZRDockTile::shared() {
    // Never deleted, so objects destroyed late in the program can still disconnect from it.
    static auto* tile = new ZRDockTile();
    return *tile;
}

void ZRDockTile::setShowsApplicationBadge(bool shows) {
    if (showsApplicationBadge_ == shows) {
        return;
    }
    showsApplicationBadge_ = shows;
    changed_.emit();
}

void ZRDockTile::setBadgeLabel(std::optional<std::string> label) {
    if (badgeLabel_ == label) {
        return;
    }
    badgeLabel_ = std::move(label);
    changed_.emit();
}

std::optional<long long> ZRDockTile::badgeCount() const {
    if (!badgeLabel_ || badgeLabel_->empty()) {
        return std::nullopt;
    }
    long long count = 0;
    const char* begin = badgeLabel_->data();
    const char* end = begin + badgeLabel_->size();
    const auto [rest, error] = std::from_chars(begin, end, count);
    // The whole label must be the number: "12" gives 12, while "12 new", "-3" and a number too
    // large for long long give none.
    if (error != std::errc() || rest != end || count < 0) {
        return std::nullopt;
    }
    return count;
}
