#include "ZRCoreUI/ZRDockTile.h"

#include <utility>

ZRDockTile& ZRDockTile::shared() {
    static auto* tile = new ZRDockTile();
    return *tile;
}

void ZRDockTile::setShowsApplicationBadge(bool shows) {
    showsApplicationBadge_ = shows;
}

void ZRDockTile::setBadgeLabel(std::optional<std::string> label) {
    badgeLabel_ = std::move(label);
}
