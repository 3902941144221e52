#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ZRCoreUI/ZRPreferencePaneViewController.h"

// One group of panes of the preferences window, in the order given. A section
// without a title is set apart from the one before it by a line alone.
struct ZRPreferencePanesSection {
    std::optional<std::string> title;
    std::vector<std::unique_ptr<ZRPreferencePaneViewController>> panes;

    ZRPreferencePanesSection() = default;
    // ZRPreferencePanesSection(std::nullopt, std::make_unique<A>(), std::make_unique<B>())
    template <class... Panes>
    explicit ZRPreferencePanesSection(std::optional<std::string> title, std::unique_ptr<Panes>... panes)
        : title(std::move(title)) {
        (this->panes.push_back(std::move(panes)), ...);
    }

    ZRPreferencePanesSection(ZRPreferencePanesSection&&) noexcept = default;
    ZRPreferencePanesSection& operator=(ZRPreferencePanesSection&&) noexcept = default;

    ZRPreferencePanesSection& add(std::unique_ptr<ZRPreferencePaneViewController> pane) {
        panes.push_back(std::move(pane));
        return *this;
    }
};
