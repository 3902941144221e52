/*
 * Turns a JSON window snapshot into a small object graph and answers queries on it through
 * completion handlers, which run synchronously, before the method returns. fromSnapshot builds the
 * graph: the window owns its tabs and each tab its page, while the links back up are weak, so no
 * ownership cycle forms. A caller therefore has to hold the window for as long as it wants to walk
 * upward from a tab or page. Script messages bypass the graph and go out through the application
 * reference with the tab's id.
 */
#include "safari_extension/SafariServices.h"

namespace {

// A missing key and a value of the wrong type end in the same FormatError; 7.0 is a float to the
// JSON library and is refused too.
long long identifierOf(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) {
        throw SFSafariWindow::FormatError(std::string("the window snapshot has no integer \"") + key + "\"");
    }
    return found->get<long long>();
}

}  // namespace

std::string SFSafariPageProperties::description() const {
    return "<SFSafariPageProperties of tab " + std::to_string(tabID) + (url ? "" : ", no URL") + ">";
}

SFSafariPage::SFSafariPage(std::weak_ptr<SFSafariTab> tab, long long tabID, bool hasProperties,
                           std::optional<std::string> url, SFSafariApplication& application)
    : tab_(std::move(tab)), tabID_(tabID), application_(application) {
    // Without this flag properties_ stays empty, and the properties handler gets null.
    if (hasProperties) {
        properties_ = SFSafariPageProperties{tabID, std::move(url)};
    }
}

void SFSafariPage::getPropertiesWithCompletionHandler(
    const std::function<void(const SFSafariPageProperties*)>& handler) const {
    // The pointer leads into this page's own member, so a handler must not keep it longer than the
    // page lives.
    handler(properties_ ? &*properties_ : nullptr);
}

void SFSafariPage::getContainingTabWithCompletionHandler(
    const std::function<void(std::shared_ptr<SFSafariTab>)>& handler) const {
    handler(tab_.lock());
}

void SFSafariPage::dispatchMessageToScriptWithName(const std::string& name,
                                                   const SFUserInfo& userInfo) const {
    application_.dispatchMessageToScript(tabID_, name, userInfo);
}

std::string SFSafariPage::description() const {
    return "<SFSafariPage of tab " + std::to_string(tabID_) + ">";
}

void SFSafariTab::getActivePageWithCompletionHandler(
    const std::function<void(std::shared_ptr<SFSafariPage>)>& handler) const {
    handler(page_);
}

void SFSafariTab::getContainingWindowWithCompletionHandler(
    const std::function<void(std::shared_ptr<SFSafariWindow>)>& handler) const {
    handler(window_.lock());
}

std::string SFSafariTab::description() const {
    return "<SFSafariTab " + std::to_string(identifier_) + ">";
}

std::shared_ptr<SFSafariWindow> SFSafariWindow::fromSnapshot(const nlohmann::json& snapshot,
                                                             SFSafariApplication& application) {
    if (!snapshot.is_object()) {
        throw FormatError("the window snapshot is no object");
    }
    auto window = std::make_shared<SFSafariWindow>();
    window->identifier_ = identifierOf(snapshot, "id");
    // Missing or null means no active tab. An id that matches no tab is accepted here: with
    // activeTab 9 and only tab 7 listed, the later lookup yields null.
    if (const auto active = snapshot.find("activeTab"); active != snapshot.end() && !active->is_null()) {
        if (!active->is_number_integer()) {
            throw FormatError("the window's \"activeTab\" is no integer");
        }
        window->activeTab_ = active->get<long long>();
    }
    const auto tabs = snapshot.find("tabs");
    if (tabs == snapshot.end() || !tabs->is_array()) {
        throw FormatError("the window snapshot has no \"tabs\" list");
    }
    for (const auto& entry : *tabs) {
        if (!entry.is_object()) {
            throw FormatError("a tab of the window snapshot is no object");
        }
        auto tab = std::make_shared<SFSafariTab>();
        tab->identifier_ = identifierOf(entry, "id");
        tab->window_ = window;
        const auto page = entry.find("page");
        // Only a literal false suppresses the page; a missing key, true, null or 0 all give one.
        if (page == entry.end() || !(page->is_boolean() && !page->get<bool>())) {
            const auto url = entry.find("url");
            const bool hasURL = url != entry.end() && url->is_string();
            tab->page_ = std::make_shared<SFSafariPage>(
                tab, tab->identifier_, hasURL, hasURL ? std::optional(url->get<std::string>()) : std::nullopt,
                application);
        }
        window->tabs_.push_back(std::move(tab));
    }
    return window;
}

void SFSafariWindow::getActiveTabWithCompletionHandler(
    const std::function<void(std::shared_ptr<SFSafariTab>)>& handler) const {
    handler(activeTab_ ? tab(*activeTab_) : nullptr);
}

void SFSafariWindow::getAllTabsWithCompletionHandler(
    const std::function<void(const std::vector<std::shared_ptr<SFSafariTab>>&)>& handler) const {
    handler(tabs_);
}

std::shared_ptr<SFSafariTab> SFSafariWindow::tab(long long identifier) const {
    // With duplicate ids the first tab in snapshot order wins.
    for (const auto& candidate : tabs_) {
        if (candidate->identifier() == identifier) {
            return candidate;
        }
    }
    return nullptr;
}

std::string SFSafariWindow::description() const {
    return "<SFSafariWindow " + std::to_string(identifier_) + ">";
}
