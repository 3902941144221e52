#pragma once

#include <optional>
#include <string>

// The application's launcher tile: whether it shows a badge and which.
// Main thread only.
class ZRDockTile {
public:
    static ZRDockTile& shared();

    bool showsApplicationBadge() const { return showsApplicationBadge_; }
    void setShowsApplicationBadge(bool shows);

    const std::optional<std::string>& badgeLabel() const { return badgeLabel_; }
    void setBadgeLabel(std::optional<std::string> label);

    ZRDockTile(const ZRDockTile&) = delete;
    ZRDockTile& operator=(const ZRDockTile&) = delete;

private:
    ZRDockTile() = default;

    bool showsApplicationBadge_ = false;
    std::optional<std::string> badgeLabel_;
};
