#include "ui/support/ZRURLReportingController.h"

#include <glib.h>
#include <gtkmm/droptarget.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/messagedialog.h>
#include <gtkmm/stringlist.h>

#include <algorithm>
#include <system_error>

#include "LumoraCore/ZRDownloadsController.h"
#include "LumoraCore/ZRPathUtilities.h"
#include "Updating/PLUpdateProvider.h"
#include "VarquineUI/VQPreferences.h"
#include "ZRCore/FileUtilities.h"
#include "ZRCore/HelpBookManager.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRLog.h"
#include "ZRCore/ZRRedactedURL.h"
#include "ZRCore/ZRString.h"
#include "ZRCoreUI/ZRAlert.h"
#include "ZRPreferences+UI.h"
#include "ui/guided_extraction/ZRGuidedExtractionWindowController.h"
#include "ui/support/ZRShake.h"
#include "ui/support/ZRWebPage.h"

namespace {

const ZRPreferenceKey<std::string> kDRMArticleAddressKey{"ZRDRMArticleURL",
                                                         "https://www.quenbright.com/lumora/help/drm"};

void showAlert(Gtk::Window* window, const std::string& message, const std::string& informative,
               const std::vector<std::string>& buttons, ZRAlert::Completion completion = {}) {
    ZRAlert alert;
    alert.setMessageText(message);
    alert.setInformativeText(informative);
    for (const auto& title : buttons) {
        if (title == "OK") {
            alert.addOKButton();
        } else {
            alert.addButton(title);
        }
    }
    alert.beginSheetModal(
        window, completion ? std::move(completion) : [](int) {});
}

}  // namespace

// ---- Set-up ----

ZRURLReportingController::ZRURLReportingController() {
    _updater = [](UpdateCheckCompletion completion) {
        const bool started =
            PLUpdateProvider::shared().checkForUpdatesInBackground([completion](const auto& result) {
                using Outcome = PLUpdateProvider::CheckResult::Outcome;
                switch (result.outcome) {
                    case Outcome::upToDate:
                        completion(UpdateCheckResult::noUpdateAvailable);
                        return;
                    case Outcome::updateAvailable:
                        completion(UpdateCheckResult::updateAvailable);
                        return;
                    case Outcome::failed:
                        completion(UpdateCheckResult::checkFailed);
                        return;
                }
            });
        if (!started) {
            // Another check is running; this one has no answer of its own.
            completion(UpdateCheckResult::checkFailed);
        }
    };
}

ZRURLReportingController::~ZRURLReportingController() {
    *alive_ = false;
    if (helpPopover_) {
        helpPopover_->unparent();
    }
    // The dialog may still hold the view; it goes with the pane.
    if (view_) {
        if (auto* box = dynamic_cast<Gtk::Box*>(view_->get_parent())) {
            box->remove(*view_);
        }
    }
}

std::string ZRURLReportingController::reportTitle() const {
    return Localized("Report a Link");
}

std::string ZRURLReportingController::subtitle() const {
    return Localized("A video not downloading for you? Report it to us and we'll do our best to fix it!");
}

Gtk::Widget* ZRURLReportingController::paneView() {
    loadView();
    return view_;
}

void ZRURLReportingController::loadView() {
    if (view_) {
        return;
    }
    builder_ = ZRNib::load(kNibName);
    view_ = &ZRNib::outlet<Gtk::Box>(builder_, "view");
    _urlField = &ZRNib::outlet<Gtk::Entry>(builder_, "_urlField");
    _errorTypeContainerView = &ZRNib::outlet<Gtk::Box>(builder_, "_errorTypeContainerView");
    _errorTypePopUpButton = &ZRNib::outlet<Gtk::DropDown>(builder_, "_errorTypePopUpButton");
    _accountRequiredLabel = &ZRNib::outlet<Gtk::Label>(builder_, "_accountRequiredLabel");
    _accountRequiredPopUpButton = &ZRNib::outlet<Gtk::DropDown>(builder_, "_accountRequiredPopUpButton");
    _accountRequiredHelpButton = &ZRNib::outlet<Gtk::Button>(builder_, "_accountRequiredHelpButton");
    _messageLabel = &ZRNib::outlet<Gtk::Label>(builder_, "_messageLabel");
    _messageScroller = &ZRNib::outlet<Gtk::ScrolledWindow>(builder_, "_messageScroller");
    _attachmentLabel = &ZRNib::outlet<Gtk::Label>(builder_, "_attachmentLabel");
    _attachmentEnclosingView = &ZRNib::outlet<Gtk::Box>(builder_, "_attachmentEnclosingView");
    _emailField = &ZRNib::outlet<Gtk::Entry>(builder_, "_emailField");
    _messageView = &ZRNib::outlet<Gtk::TextView>(builder_, "_messageView");
    attachmentNameLabel_ = &ZRNib::outlet<Gtk::Label>(builder_, "attachmentNameLabel");
    removeAttachmentButton_ = &ZRNib::outlet<Gtk::Button>(builder_, "removeAttachmentButton");

    // The error kinds, after "None".
    std::vector<Glib::ustring> titles{Localized("None")};
    errorItems_ = {std::nullopt};
    for (auto type : ZRError::allCases()) {
        titles.push_back(ZRError::localizedDescription(type));
        errorItems_.emplace_back(type);
    }
    _errorTypePopUpButton->set_model(Gtk::StringList::create(titles));
    _errorTypePopUpButton->set_selected(0);

    if (auto last = ZRPreferences::shared().get(VQPreferences::lastEmailAddressUsedKey)) {
        _emailField->set_text(*last);
    }
    _urlField->signal_changed().connect([this] { controlTextDidChange(); });
    _accountRequiredPopUpButton->property_selected().signal_changed().connect(
        [this] { toggleAccountRequired(); });
    _accountRequiredHelpButton->signal_clicked().connect([this] { showAccountHelp(); });
    _messageView->get_buffer()->signal_changed().connect(
        [this] { setReportMessage(_messageView->get_buffer()->get_text()); });
    ZRNib::outlet<Gtk::Button>(builder_, "chooseAttachmentButton").signal_clicked().connect([this] {
        chooseAttachment();
    });
    removeAttachmentButton_->signal_clicked().connect([this] {
        attachment_.reset();
        updateAttachmentLabel();
    });
    // A file dropped on the message becomes the attachment.
    auto drop = Gtk::DropTarget::create(Gio::File::get_type(), Gdk::DragAction::COPY);
    drop->signal_drop().connect(
        [this](const Glib::ValueBase& value, double, double) {
            if (!G_VALUE_HOLDS(value.gobj(), G_TYPE_FILE)) {
                return false;
            }
            auto* file = G_FILE(g_value_get_object(value.gobj()));
            char* path = file ? g_file_get_path(file) : nullptr;
            if (!path) {
                return false;
            }
            const std::filesystem::path dropped(path);
            g_free(path);
            return attachFile(dropped);
        },
        false);
    _messageView->add_controller(drop);
    updateAttachmentLabel();
    setDetailsVisible(false);
}

// ---- Clearing and filling ----

void ZRURLReportingController::setDetailsVisible(bool visible) {
    for (Gtk::Widget* widget : std::initializer_list<Gtk::Widget*>{
             _messageLabel, _messageScroller, _attachmentLabel, _attachmentEnclosingView}) {
        widget->set_visible(visible);
    }
}

void ZRURLReportingController::clear() {
    loadView();
    VQReportSendingViewController::clear();
    _drmWarningCount = 0;
    _didWarnAboutDirectFile = false;
    editingLink_ = true;
    _urlField->set_sensitive(true);
    _urlField->set_text("");
    editingLink_ = false;
    setMessageText("");
    _errorTypePopUpButton->set_sensitive(true);
    _errorTypePopUpButton->set_selected(0);
    attachment_.reset();
    updateAttachmentLabel();
    _accountRequiredPopUpButton->set_selected(0);
    setDetailsVisible(false);
    // What a fill or an edit set is forgotten too: a report never carries the
    // error or the class of an earlier one.
    _error.reset();
    _downloaderClass = nullptr;
    _errorTypeContainerView->set_visible(false);
    if (helpPopover_) {
        helpPopover_->popdown();
    }
    helpPopoverText_.clear();
}

void ZRURLReportingController::setMessageText(const std::string& text) {
    _messageView->get_buffer()->set_text(text);
    setReportMessage(text);
}

void ZRURLReportingController::fill(const ZRDownloader& downloader) {
    loadView();
    clear();
    const auto error = downloader.error();
    std::string errorDescription = "none";
    if (error) {
        errorDescription = std::string(ZRError::description(error->type()));
        if (error->hasDetailedText()) {
            errorDescription += " - " + error->text();
        }
    }
    _error = error;
    _downloaderClass = &downloader.downloaderClassOfInstance();
    _errorTypeContainerView->set_visible(true);

    editingLink_ = true;
    _urlField->set_text(downloader.url().absoluteString());
    editingLink_ = false;
    _urlField->set_sensitive(false);

    _errorTypePopUpButton->set_sensitive(false);
    selectErrorType(error ? std::optional(error->type()) : std::nullopt);

    std::string message =
        "Hello,\n\nthis link seems to have failed. Lumora reports that '" + errorDescription + "'. ";
    if (auto referer = downloader.refererURL()) {
        message += "This link was referred from " + referer->absoluteString() + " ";
    }
    message += "Please, try to fix it.\n\nBest regards,\n\n";
    setMessageText(message);
    validateLink();
}

void ZRURLReportingController::fill(const URL& url, const std::string& defaultMessage) {
    loadView();
    clear();
    editingLink_ = true;
    _urlField->set_text(url.absoluteString());
    editingLink_ = false;
    setMessageText(defaultMessage);
    validateLink();
}

// ---- The link ----

std::optional<URL> ZRURLReportingController::linkURL() const {
    if (!_urlField) {
        return std::nullopt;
    }
    return URL::fromString(std::string(_urlField->get_text()));
}

std::optional<std::string> ZRURLReportingController::reportedURL() const {
    if (!_urlField || _urlField->get_text().empty()) {
        return std::nullopt;
    }
    return std::string(_urlField->get_text());
}

void ZRURLReportingController::controlTextDidChange() {
    if (editingLink_) {
        return;
    }
    const std::string text = _urlField->get_text();
    const std::string trimmed = ZRString::trimmingWhitespaceAndNewlines(text);
    if (trimmed != text) {
        editingLink_ = true;
        _urlField->set_text(trimmed);
        _urlField->set_position(-1);
        editingLink_ = false;
    }
    _urlField->remove_css_class("error");
    const auto url = linkURL();
    const ZRDownloaderClass* type = url ? ZRDownloader::downloaderClass(*url) : nullptr;
    if (type) {
        _errorTypeContainerView->set_visible(true);
        _downloaderClass = type;
        for (const auto& downloader : ZRDownloadsController::shared().downloaders()) {
            const auto referer = downloader->refererURL();
            if (downloader->url() == *url || (referer && *referer == *url)) {
                if (auto error = downloader->error()) {
                    selectErrorType(error->type());
                }
                break;
            }
        }
    } else {
        _errorTypeContainerView->set_visible(false);
        _downloaderClass = nullptr;
    }
    validateLink();
}

Gtk::Window* ZRURLReportingController::paneWindow() const {
    if (!view_) {
        return nullptr;
    }
    return dynamic_cast<Gtk::Window*>(view_->get_root());
}

void ZRURLReportingController::validateLink() {
    const auto url = linkURL();
    if (!url) {
        return;
    }
    if (warnDRM()) {
        return;
    }
    if (!_didWarnAboutDirectFile && ZRPathUtilities::isDirectFile(*url)) {
        _didWarnAboutDirectFile = true;
        showAlert(
            paneWindow(),
            Localized("This link leads directly to some download. Please make sure that you include a link "
                      "to the original site and steps how did you retrieve this link in the message "
                      "below."),
            Localized("Many links like this require certain context in order to be downloaded."), {"OK"});
    }
}

const std::vector<std::string>& ZRURLReportingController::drmProtectedHosts() {
    static const auto* hosts = new std::vector<std::string>{
        "netflix.com",
        "hulu.com",
        "disneyplus.com",
        "hbomax.com",
        "max.com",
        "paramountplus.com",
        "peacocktv.com",
        "amazon.com",
        "amazon.co.uk",
        "amazon.de",
        "amazon.co.jp",
        "primevideo.com",
        "itunes.apple.com",
        "tv.apple.com",
        "spotify.com",
        "mubi.com",
        "britbox.com",
        "britbox.co.uk",
        "rakuten.tv",
        "therokuchannel.roku.com",
        "vudu.com",
        "popcornflix.com",
        "byutv.org",
        "microsoftstream.com",
        "canalplus.com",
        "channel4.com",
        "channel5.com",
        "my5.tv",
        "uktvplay.co.uk",
        "rte.ie",
        "areena.yle.fi",
        "npostart.nl",
        "nlziet.nl",
        "ziggogo.tv",
        "tvnz.co.nz",
        "ctv.ca",
        "globaltv.com",
        "tv5mondeplus.com",
        "la7.it",
        "6play.fr",
        "rmcbfmplay.com",
        "tvnow.de",
        "tvnow.at",
        "joyn.de",
        "rtlplay.be",
        "vtm.be",
        "crunchyroll.com",
        "funimation.com",
        "dazn.com",
        "fubo.tv",
        "sling.com",
        "philo.com",
        "starz.com",
        "showtime.com",
        "curiositystream.com",
        "udemy.com",
        "coursera.org",
        "linkedin.com",
        "pluralsight.com",
        "skillshare.com",
    };
    return *hosts;
}

std::vector<std::string>& ZRURLReportingController::hostsOfSentReports() {
    static auto* hosts = new std::vector<std::string>();
    return *hosts;
}

bool ZRURLReportingController::warnDRM() {
    const auto url = linkURL();
    if (!url || !url->host() || url->host()->empty()) {
        return false;
    }
    const std::string host = *url->host();
    const auto& hosts = drmProtectedHosts();
    // A plain suffix test: a longer name that ends with an entry counts too.
    if (std::none_of(hosts.begin(), hosts.end(),
                     [&](const std::string& entry) { return host.ends_with(entry); })) {
        return false;
    }
    ++_drmWarningCount;
    std::string message;
    std::string informative;
    if (_drmWarningCount < 3) {
        message = Localized(
            "This website is known to encrypt their content using DRM protection that cannot be "
            "decrypted.");
        informative = Localized(
            "You may try using the User-Guided Extraction, but it is highly unlikely that it will work.");
    } else {
        message = "Oh, come on! What's the point of reporting something that is known not to work?!";
        informative =
            "Isn't it a bit pointless to send a report that both me and you know that there's nothing "
            "to be done about it?";
    }
    showAlert(paneWindow(), message, informative, {"OK", Localized("More Information...")}, [](int response) {
        if (response == ZRAlert::kSecondButtonReturn) {
            ZRWebPage::open(kDRMArticleAddressKey);
        }
    });
    return true;
}

// ---- The error and the account ----

std::optional<ZRError::ErrorType> ZRURLReportingController::selectedErrorType() const {
    if (!_errorTypePopUpButton) {
        return std::nullopt;
    }
    const auto index = _errorTypePopUpButton->get_selected();
    return index < errorItems_.size() ? errorItems_[index] : std::nullopt;
}

void ZRURLReportingController::selectErrorType(std::optional<ZRError::ErrorType> type) {
    loadView();
    auto found = std::find(errorItems_.begin(), errorItems_.end(), type);
    if (found != errorItems_.end()) {
        _errorTypePopUpButton->set_selected(static_cast<guint>(found - errorItems_.begin()));
    }
}

void ZRURLReportingController::toggleAccountRequired() {
    const auto index = _accountRequiredPopUpButton->get_selected();
    if (index < 1 || index == GTK_INVALID_LIST_POSITION) {
        return;
    }
    _accountRequiredLabel->remove_css_class("error");
    if (!_messageLabel->get_visible()) {
        setDetailsVisible(true);
    }
    if (index == 2) {
        showAccountHelp();
    }
}

void ZRURLReportingController::showHelpPopover(
    Gtk::Widget& anchor, const std::string& text,
    const std::vector<std::pair<std::string, std::function<void()>>>& actions) {
    if (helpPopover_) {
        helpPopover_->popdown();
        helpPopover_->unparent();
    }
    helpPopover_ = std::make_unique<Gtk::Popover>();
    helpPopoverText_ = text;
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
    box->set_margin(8);
    auto* label = Gtk::make_managed<Gtk::Label>(text);
    label->set_wrap(true);
    label->set_max_width_chars(44);
    label->set_xalign(0);
    box->append(*label);
    if (!actions.empty()) {
        auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        buttons->set_halign(Gtk::Align::END);
        for (const auto& [title, handler] : actions) {
            auto* button = Gtk::make_managed<Gtk::Button>(title);
            button->signal_clicked().connect([this, handler = handler] {
                helpPopover_->popdown();
                handler();
            });
            buttons->append(*button);
        }
        box->append(*buttons);
    }
    helpPopover_->set_child(*box);
    helpPopover_->set_parent(anchor);
    helpPopover_->set_position(Gtk::PositionType::RIGHT);
    if (anchor.get_mapped()) {
        helpPopover_->popup();
    }
}

std::string ZRURLReportingController::helpPopoverText() const {
    return helpPopover_ ? helpPopoverText_ : std::string();
}

void ZRURLReportingController::showAccountHelp() {
    const std::string text =
        Localized(
            "Please note that we can only provide limited support for content we do not have access to.") +
        "\n\n" +
        Localized(
            "If the site offers a free trial without credit card requirement, please include instructions "
            "how to sign up and we can create our own account.") +
        "\n\n" +
        Localized(
            "In case there is no such option, please keep in mind that without some temporary login "
            "information we will not be able to help - please try using the User-Guided Extraction.");
    std::vector<std::pair<std::string, std::function<void()>>> actions;
    if (auto url = linkURL()) {
        actions.emplace_back(Localized("Open in User-Guided Extraction..."), [url = *url] {
            ZRGuidedExtractionWindowController::openURLInUserGuidedExtraction(url);
        });
    }
    actions.emplace_back(Localized("Show Help..."),
                         [] { HelpBookManager::shared().openPage("login", "html"); });
    showHelpPopover(*_accountRequiredHelpButton, text, actions);
    helpPopover_->set_position(Gtk::PositionType::LEFT);
}

// ---- The attachment ----

bool ZRURLReportingController::attachFile(const std::filesystem::path& path) {
    std::error_code error;
    const bool regular = std::filesystem::is_regular_file(path, error);
    const auto size = regular ? std::filesystem::file_size(path, error) : 0;
    if (!regular || error) {
        showAlert(paneWindow(), Localized("This file cannot be attached."),
                  Localized("Only a file that can be read can be attached to a report."), {"OK"});
        return false;
    }
    if (size > kMaximumAttachmentSize) {
        showAlert(paneWindow(), Localized("This file is too large to be attached."),
                  Localized("Please attach a file of at most 8 MB, such as a screenshot."), {"OK"});
        return false;
    }
    attachment_ = path;
    updateAttachmentLabel();
    return true;
}

void ZRURLReportingController::updateAttachmentLabel() {
    if (!attachmentNameLabel_) {
        return;
    }
    attachmentNameLabel_->set_text(attachment_ ? attachment_->filename().string()
                                               : Localized("No file attached"));
    removeAttachmentButton_->set_visible(attachment_.has_value());
}

void ZRURLReportingController::chooseAttachment() {
    auto chooser = Gtk::FileChooserNative::create(Localized("Attach a File"), Gtk::FileChooser::Action::OPEN,
                                                  Localized("Attach"), Localized("Cancel"));
    if (auto* window = paneWindow()) {
        chooser->set_transient_for(*window);
    }
    chooser->set_modal(true);
    chooser->signal_response().connect([this, chooser, alive = std::weak_ptr<bool>(alive_)](int response) {
        if (alive.expired() || response != Gtk::ResponseType::ACCEPT) {
            return;
        }
        if (auto file = chooser->get_file()) {
            attachFile(file->get_path());
        }
    });
    chooser->show();
}

// ---- The report ----

std::string ZRURLReportingController::errorText() const {
    std::string text;
    if (_error) {
        text = std::string(ZRError::description(_error->type()));
        if (_error->hasDetailedText()) {
            text += " - " + _error->text();
        }
    } else if (auto type = selectedErrorType()) {
        text = std::string(ZRError::description(*type));
    } else {
        text = "unknown";
    }
    if (_downloaderClass) {
        text += " [" + std::string(_downloaderClass->name) + "]";
    }
    return text;
}

ZRHTTPClient::FormFields ZRURLReportingController::reportForm() const {
    const std::string link = _urlField ? std::string(_urlField->get_text()) : std::string();
    const auto url = URL::fromString(link);
    const bool loginRequired =
        _accountRequiredPopUpButton && _accountRequiredPopUpButton->get_selected() == 2;
    std::string message = messageText() +
                          "\n\n====================\nLogin Required: " + (loginRequired ? "true" : "false") +
                          "\n" + ZRPreferencesUI::shortenedLogString();
    ZRHTTPClient::FormFields fields = {
        {"message", message},
        // Never the user information or secret query values a copied link may carry.
        {"url", ZRRedactedURLForLog(link)},
        {"error", errorText()},
        {"app_name", "Lumora 4"},
        {"app_version", appVersionString()},
        {"os_version", osVersionString()},
        {"email", emailText()},
        {"type", url && ZRDownloader::downloaderClass(*url) ? "URL Report" : "URL Request"},
    };
    if (attachment_) {
        try {
            const std::string contents = ZRFileUtilities::readFile(*attachment_);
            gchar* encoded =
                g_base64_encode(reinterpret_cast<const guchar*>(contents.data()), contents.size());
            fields.emplace_back("attachment", encoded);
            g_free(encoded);
        } catch (const ZRFileUtilities::Error& error) {
            ZRLog("The attachment cannot be read: " + std::string(error.what()));
        }
        fields.emplace_back("attachment_name", attachment_->filename().string());
    }
    return fields;
}

std::string ZRURLReportingController::reportMessage() const {
    std::string shown;
    for (const auto& [name, value] : reportForm()) {
        shown +=
            name + ": " + (name == "attachment" ? Localized("the attached file's contents") : value) + "\n\n";
    }
    return ZRString::trimmingWhitespaceAndNewlines(shown);
}

bool ZRURLReportingController::checkURL() {
    const auto fail = [this](const std::string& text) {
        showHelpPopover(*_urlField, text, {});
        ZRShake(*_urlField);
        _urlField->grab_focus();
        return false;
    };
    const auto url = linkURL();
    if (!url || !url->host() || url->host()->empty()) {
        return fail(Localized("The entered link isn't valid."));
    }
    std::string path = url->path();
    if (path.starts_with("/")) {
        path.erase(0, 1);
    }
    const bool noFragment = url->fragment().value_or("").empty();
    if (path.empty() && noFragment && _urlField->get_sensitive()) {
        return fail(
            Localized("Please, enter a link that leads to a particular video. Many sites are in languages "
                      "foreign to me, which makes it hard for me to find a video to test Lumora with."));
    }
    const auto& sent = hostsOfSentReports();
    if (std::find(sent.begin(), sent.end(), *url->host()) != sent.end()) {
        return fail(Localized("You have already sent a report for this site.") + "\n\n" +
                    Localized("Please, only send one report per site. Every report gets read and replied to, "
                              "there's no reason send multiple reports for the same issue."));
    }
    return true;
}

bool ZRURLReportingController::checkError() {
    return !_downloaderClass || selectedErrorType().has_value();
}

void ZRURLReportingController::send() {
    loadView();
    if (checking_) {
        return;
    }
    if (_accountRequiredPopUpButton->get_selected() == 0) {
        for (Gtk::Widget* widget : std::initializer_list<Gtk::Widget*>{
                 _accountRequiredLabel, _accountRequiredPopUpButton, _accountRequiredHelpButton}) {
            ZRShake(*widget);
        }
        return;
    }
    if (warnDRM() || !checkEmail() || !checkURL()) {
        return;
    }
    auto proceed = [this] {
        if (!checkMessage()) {
            return;
        }
        if (_didCheckForUpdates && !_didFindUpdates) {
            reviewAndSend();
        } else if (_didFindUpdates) {
            showUpdateAvailableAlert();
        } else {
            checkForUpdates(true);
        }
    };
    if (checkError()) {
        proceed();
        return;
    }
    showAlert(
        paneWindow(),
        Localized(
            "This link is supported by Lumora - it failed for you due to some error. Please select that "
            "error on the list if applicable."),
        Localized("Selecting an error helps us fix the issue faster."),
        {"OK", Localized("No Error is Displayed")},
        [proceed, alive = std::weak_ptr<bool>(alive_)](int response) {
            if (!alive.expired() && response == ZRAlert::kSecondButtonReturn) {
                proceed();
            }
        });
}

// ---- The update gate ----

void ZRURLReportingController::viewDidAppear() {
    loadView();
    if (checking_) {
        return;
    }
    sendButton().set_sensitive(false);
    checkForUpdates(false);
}

void ZRURLReportingController::checkForUpdates(bool sendEmail) {
    checking_ = true;
    sendButton().set_sensitive(false);
    if (sendEmail) {
        cancelButton().set_sensitive(false);
    }
    progressIndicator().set_visible(true);
    progressIndicator().start();
    _updater([this, sendEmail, alive = std::weak_ptr<bool>(alive_)](UpdateCheckResult result) {
        if (alive.expired()) {
            return;
        }
        checking_ = false;
        sendButton().set_sensitive(true);
        proceedWithUpdateResult(result, sendEmail);
    });
}

void ZRURLReportingController::proceedWithUpdateResult(UpdateCheckResult result, bool sendEmail) {
    cancelButton().set_sensitive(true);
    progressIndicator().stop();
    progressIndicator().set_visible(false);
    switch (result) {
        case UpdateCheckResult::noUpdateAvailable:
            _didCheckForUpdates = true;
            _didFindUpdates = false;
            sendButton().set_sensitive(true);
            if (sendEmail) {
                reviewAndSend();
            }
            return;
        case UpdateCheckResult::checkFailed:
            _didCheckForUpdates = false;
            _didFindUpdates = false;
            sendButton().set_sensitive(true);
            // The check when the pane appears stays quiet; Send asks again and says so.
            if (sendEmail) {
                showAlert(
                    nullptr, Localized("Lumora cannot check if there are updates available."),
                    Localized("Before sending a report, Lumora needs to check whether there are any updates "
                              "available. The issue you are about to report may already be fixed. Please "
                              "check your Internet connection and try again."),
                    {"OK"});
            }
            return;
        case UpdateCheckResult::updateAvailable:
            _didCheckForUpdates = true;
            _didFindUpdates = true;
            showUpdateAvailableAlert();
            sendButton().set_sensitive(false);
            return;
    }
}

void ZRURLReportingController::showUpdateAvailableAlert() {
    showAlert(
        paneWindow(),
        Localized("An update is available. Please update your copy of Lumora and try the download again "
                  "before submitting a report."),
        Localized("Each update brings various improvements and fixes. The issue you are about to report "
                  "might already be fixed."),
        {"OK", Localized("Update...")}, [this, alive = std::weak_ptr<bool>(alive_)](int response) {
            if (!alive.expired() && response == ZRAlert::kSecondButtonReturn) {
                PLUpdateProvider::shared().checkForUpdates(this);
            }
        });
}

void ZRURLReportingController::reviewAndSend() {
    // The user sees every field before it leaves: the settings summary and
    // the address included.
    const std::string shown = reportMessage();
    ZRAlert alert;
    alert.setMessageText(Localized("Send this report to Lumora's support?"));
    alert.setInformativeText(Localized("This is everything the report contains."));
    alert.addButton(Localized("Send Report"));
    alert.addCancelButton();
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_min_content_height(260);
    scroller->set_min_content_width(460);
    scroller->set_has_frame(true);
    auto* text = Gtk::make_managed<Gtk::TextView>();
    text->set_editable(false);
    text->set_monospace(true);
    text->set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    text->set_margin(6);
    text->get_buffer()->set_text(shown);
    text->set_name("reportReview");
    scroller->set_child(*text);
    if (auto* area = dynamic_cast<Gtk::Box*>(alert.window().get_message_area())) {
        area->append(*scroller);
    }
    alert.beginSheetModal(paneWindow(), [this, alive = std::weak_ptr<bool>(alive_)](int response) {
        if (!alive.expired() && response == ZRAlert::kFirstButtonReturn) {
            sendEmail();
        }
    });
}

void ZRURLReportingController::sendEmail() {
    const auto url = linkURL();
    const std::optional<std::string> host = url ? url->host() : std::nullopt;
    sendContent(reportForm(), ZRPreferences::shared().get(kReportAddressKey), [host](bool sent) {
        if (sent && host && !host->empty()) {
            hostsOfSentReports().push_back(*host);
        }
    });
}

// ---- The dialog's additions ----

namespace ZRSupportDialog {

ZRURLReportingController& reportingController(VQSupportDialogWindowController& dialog) {
    for (const auto& pane : dialog.supportControllers()) {
        if (auto* reporting = dynamic_cast<ZRURLReportingController*>(pane.get())) {
            return *reporting;
        }
    }
    auto panes = dialog.supportControllers();
    auto reporting = std::make_shared<ZRURLReportingController>();
    panes.insert(panes.begin(), reporting);
    dialog.setSupportControllers(std::move(panes));
    return *reporting;
}

void reportDownloader(VQSupportDialogWindowController& dialog,
                      const std::shared_ptr<ZRDownloader>& downloader) {
    dialog.window();
    auto& reporting = reportingController(dialog);
    if (downloader) {
        reporting.fill(*downloader);
    }
    dialog.selectController(&reporting);
    dialog.showSheetDialog(nullptr, nullptr, "");
}

void showDialogReportingURL(VQSupportDialogWindowController& dialog, const URL& url,
                            const std::string& withDefaultMessage) {
    dialog.window();
    auto& reporting = reportingController(dialog);
    reporting.fill(url, withDefaultMessage);
    dialog.selectController(&reporting);
    dialog.showSheetDialog(nullptr, nullptr, "");
}

void requestURLSupport(VQSupportDialogWindowController& dialog) {
    dialog.showSheetDialog(nullptr, nullptr, "");
}

void showURLReporting(VQSupportDialogWindowController& dialog) {
    dialog.window();
    dialog.selectController(&reportingController(dialog));
}

}  // namespace ZRSupportDialog
