#pragma once

#include <sigc++/signal.h>

#include <optional>
#include <string>

// The application's launcher tile: whether it shows a badge and which.
// Whoever shows the tile (ZRDockIconProgress) hears of every change.
// Main thread only.
class ZRDockTile {
public:
    static ZRDockTile& shared();

    bool showsApplicationBadge() const { return showsApplicationBadge_; }
    void setShowsApplicationBadge(bool shows);

    const std::optional<std::string>& badgeLabel() const { return badgeLabel_; }
    void setBadgeLabel(std::optional<std::string> label);

    // The badge as a launcher count: a label that is a whole number of at
    // least 0; any other label, and none, shows no count.
    std::optional<long long> badgeCount() const;

    // Emitted after a change of either value.
    sigc::signal<void()>& signalChanged() { return changed_; }

    ZRDockTile(const ZRDockTile&) = delete;
    ZRDockTile& operator=(const ZRDockTile&) = delete;

private:
    ZRDockTile() = default;

    bool showsApplicationBadge_ = false;
    std::optional<std::string> badgeLabel_;
    sigc::signal<void()> changed_;
};
