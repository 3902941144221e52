/*
 * Shows one download as a row and keeps that row in step with the download it is bound to. The
 * constructor builds the widgets and connects their handlers once; setDownloader then binds a
 * download, registers the row with ZRProgressManager and refreshes the display. Later changes
 * arrive through the downloaderDid... callbacks, which mostly reread downloader_ instead of
 * keeping copies of its state. progress() turns state, error and fraction into a text and a bar
 * value that feed both the status line and the accessible label. Refresh methods such as
 * reloadTitle dereference downloader_ unchecked, so a download must be bound before they run.
 */
#include "ui/main_window/table_view/ZRDownloadCollectionViewItem.h"

#include <gdk/gdk.h>
#include <gdkmm/display.h>
#include <gdkmm/texture.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/overlay.h>
#include <gtkmm/root.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>
#include <cmath>

#include "LumoraCore/ZRCorePreferences.h"
#include "LumoraCoreUI/ZRMorvaneIntegration.h"
#include "VarquineUI/VQAppearance.h"
#include "VarquineUI/VQTooltipButton.h"
#include "ZRCore/Localization.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCore/ZRTime.h"
#include "ZRCoreUI/ZRNib.h"
#include "ZRCoreUI/ZRStyleSheet.h"
#include "ZRPreferences+UI.h"
#include "ui/main_window/ZRProgressManager.h"
#include "ui/main_window/table_view/ZRDownloadCollectionViewItemViews.h"
#include "ui/preferences/ZRFilePreferencesViewController.h"
#include "ui/util/ZRDownloadProgressView.h"
#include "ui/util/ZRDownloadTitleTextField.h"
#include "ui/util/ZRThumbnailImageView.h"

using State = ZRDownloader::State;
using ErrorType = ZRError::ErrorType;
using Option = ZRDownloader::PostProcessingOption;

namespace {

constexpr const char* kStyleResourcePath = "/com/quenbright/Lumora/css/ZRDownloadCollectionViewItem.css";
// Returned by progress() when there is no usable fraction. It only has to be at or below 0, which
// makes the bar draw its minimum width; it is never shown as a percentage.
constexpr double kMinimumBarFraction = -32893893.0;
// Shortest gap between spoken labels for plain progress updates. State changes and finishing pass
// forceAnnouncements and skip the wait.
constexpr auto kAnnouncementInterval = std::chrono::seconds(10);

// The GTK call takes a variable list of property and value pairs, and the closing -1 ends that
// list. Without it GTK would read past the arguments.
void setAccessibleText(Gtk::Widget& widget, GtkAccessibleProperty property, const std::string& text) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), property, text.c_str(), -1);
}

// Decides between Retry and Report Issue for a finished download with an error. A cancelled
// download counts as retryable, so the user can start it again from the same button.
bool isRetryableKind(ErrorType kind) {
    return kind == ErrorType::network || kind == ErrorType::cancelled || kind == ErrorType::retryable;
}

// The two-value initialisers in startButtonLook leave tintAlpha at its default of 0.6.
struct StartButtonLook {
    std::string title;
    std::string imageName;
    double tintAlpha = 0.6;
};

// Maps the state to a title and icon. Only two states need more than the state itself:
// downloading, where a live stream is stopped and not paused, and finished, where the error picks
// between showing the file, retrying and reporting.
StartButtonLook startButtonLook(const ZRDownloader& downloader) {
    const auto quality = downloader.selectedQuality();
    const auto error = downloader.error();
    switch (downloader.state()) {
        case State::processing:
        case State::ready:
            return {Localized("Start"), "media-playback-start-symbolic"};
        case State::paused:
            return {Localized("Resume"), "media-playback-start-symbolic"};
        case State::downloading:
            if (quality && quality->isLiveStream) {
                return {Localized("Stop Recording"), "media-playback-stop-symbolic"};
            }
            return {Localized("Pause"), "media-playback-pause-symbolic"};
        case State::postprocessing:
            return {Localized("Pause"), "media-playback-pause-symbolic"};
        case State::finished:
            if (!error) {
                return {Localized("Show in Finder"), "system-search-symbolic"};
            }
            if (isRetryableKind(error->type())) {
                return {Localized("Retry"), "view-refresh-symbolic"};
            }
            return {Localized("Report Issue"), "dialog-warning-symbolic"};
    }
    return {};
}

// Names what the file will be converted to, for the arrow in the details line; nullopt means no
// arrow. The download's own option wins, and only defaultPreference falls through to the stored
// preference.
std::optional<std::string> postprocessingTarget(const ZRDownloader& downloader,
                                                ZRVideoQuality::Format format) {
    auto& preferences = ZRPreferences::shared();
    auto audioTarget = [&]() -> std::optional<std::string> {
        switch (preferences.get(ZRCorePreferences::audioFormatPreference)) {
            case AudioFormatPreference::mp3:
                return std::string("MP3");
            case AudioFormatPreference::original:
                // Keeping the original audio returns the source format's own name.
                // reloadDetailsLabel compares the two names and leaves the arrow out when they
                // match.
                return ZRVideoQuality::stringValue(format);
            default:
                return std::string("M4A");
        }
    };
    auto converterTarget = [&]() -> std::optional<std::string> {
        // A preset set on the download beats the one in the preferences. With neither, the text
        // says so, which still gives the details line a target to show.
        if (const auto preset = downloader.morvanePreset()) {
            return preset->name;
        }
        if (const auto preset = preferences.get(ZRCorePreferences::morvanePreset)) {
            return preset->name;
        }
        return Localized("No Preset Selected");
    };
    switch (downloader.postprocessingOption()) {
        case Option::defaultPreference:
            switch (preferences.get(ZRCorePreferences::postprocessingPreference)) {
                case ZRPostprocessingPreference::mp4:
                    return std::string("MP4");
                case ZRPostprocessingPreference::audioOnly:
                    return audioTarget();
                case ZRPostprocessingPreference::morvane:
                    return converterTarget();
                default:
                    return std::nullopt;
            }
        case Option::mp4:
            return std::string("MP4");
        case Option::audioOnly:
            return audioTarget();
        case Option::morvane:
            return converterTarget();
        case Option::none:
        case Option::customScript:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// The announcement clock starts at construction, so an unforced announcement can come ten seconds
// later at the earliest. viewDidLoad runs here, before a download is bound.
ZRDownloadCollectionViewItem::ZRDownloadCollectionViewItem()
    : builder_(ZRNib::load(kNibName)),
      view_(Gtk::Orientation::VERTICAL),
      actions_(Gio::SimpleActionGroup::create()),
      _accessibilityLabelLastAnnouncement(std::chrono::steady_clock::now()) {
    viewDidLoad();
}

ZRDownloadCollectionViewItem::~ZRDownloadCollectionViewItem() {
    // Set first because the pointer and pop-up handlers test it, and tearing down widgets below
    // can still fire them.
    destroying_ = true;
    // Unregistered while the manager can still tell this row from a dead one.
    if (downloader_) {
        ZRProgressManager::shared().removeDownloaderProgressObserver(this, *downloader_);
    }
    clearWeakReferences();
    // These handlers captured this, so their registrations are given up before the members they
    // use go away.
    observers_.clear();
    if (menuPopover_) {
        // A popover attached to a widget by hand must also be detached by hand, before that parent
        // widget is finalized.
        menuPopover_->unparent();
        menuPopover_.reset();
    }
}

void ZRDownloadCollectionViewItem::installStyle() {
    ZRInstallStyleSheet(kStyleResourcePath);
}

// Runs once. downloader_ is still empty here, so several of the handlers below test it before they
// act.
void ZRDownloadCollectionViewItem::viewDidLoad() {
    installStyle();
    auto& content = ZRNib::outlet<Gtk::Overlay>(builder_, "content");
    view_.append(content);
    view_.add_css_class("download-row");
    view_.set_overflow(Gtk::Overflow::HIDDEN);
    view_.set_focusable(false);

    // The outlet pointers are used without null checks by the handlers and refresh methods, so
    // they are filled in before anything is connected.
    _backgroundImageView = &ZRNib::derivedOutlet<ZRThumbnailImageView>(builder_, "backgroundImageView");
    _detailsLabel = &ZRNib::outlet<Gtk::Label>(builder_, "detailsLabel");
    _mouseOverOptionsView = &ZRNib::outlet<Gtk::Box>(builder_, "mouseOverOptionsView");
    _optionsButton = &ZRNib::derivedOutlet<VQTooltipButton>(builder_, "optionsButton");
    _qualitiesPopUpButton = &ZRNib::outlet<Gtk::MenuButton>(builder_, "qualitiesPopUpButton");
    _postprocessingPopUpButton = &ZRNib::outlet<Gtk::MenuButton>(builder_, "postprocessingPopUpButton");
    _progressView = &ZRNib::derivedOutlet<ZRDownloadProgressView>(builder_, "progressView");
    _startButton = &ZRNib::derivedOutlet<VQTooltipButton>(builder_, "startButton");
    _statusLabel = &ZRNib::outlet<Gtk::Label>(builder_, "statusLabel");
    _stopButton = &ZRNib::outlet<Gtk::Button>(builder_, "stopButton");
    _subtitlesButton = &ZRNib::derivedOutlet<VQTooltipButton>(builder_, "subtitlesButton");
    _titleLabel = &ZRNib::derivedOutlet<ZRDownloadTitleTextField>(builder_, "titleLabel");
    controlsBox_ = &ZRNib::outlet<Gtk::Box>(builder_, "controlsBox");
    // A managed widget belongs to the container it is added to, so controlsBox_ owns the indicator
    // after the prepend and the raw pointer must not be deleted.
    _activityIndicator = Gtk::make_managed<ZRDownloadCollectionViewItemProgressIndicator>();
    _activityIndicator->set_visible(false);
    controlsBox_->prepend(*_activityIndicator);
    // Tells the image view which widgets lie over it, on the trailing and leading side, so that
    // what it draws can keep clear of them.
    _backgroundImageView->setTrailingObstruction(controlsBox_);
    _backgroundImageView->setLeadingObstructions(
        {_titleLabel, _statusLabel, _detailsLabel, _postprocessingPopUpButton, _qualitiesPopUpButton});
    // The name makes room for the texts as they change.
    for (Gtk::Label* label : {static_cast<Gtk::Label*>(_titleLabel), _statusLabel, _detailsLabel}) {
        // A label's text change does not repaint a different widget, so the image view has to be
        // asked.
        label->property_label().signal_changed().connect([this] { _backgroundImageView->queue_draw(); });
    }
    _mouseOverOptionsView->property_visible().signal_changed().connect(
        [this] { _backgroundImageView->queue_draw(); });

    setAccessibleText(*_stopButton, GTK_ACCESSIBLE_PROPERTY_LABEL, Localized("Stop"));
    _subtitlesButton->setImageName("media-view-subtitles-symbolic");
    _subtitlesButton->setTitle(Localized("Subtitles"));
    _subtitlesButton->setUserTooltip(Localized("Subtitles"));
    _optionsButton->setImageName("view-more-symbolic");
    _optionsButton->setTitle(Localized("Options"));
    _optionsButton->setUserTooltip(Localized("Options"));
    _startButton->setTintAlpha(0.6);

    _startButton->signal_clicked().connect([this] { startButtonAction(); });
    _stopButton->signal_clicked().connect([this] { stopButtonAction(); });
    _optionsButton->signal_clicked().connect([this] { showMenu(); });
    _subtitlesButton->signal_clicked().connect([this] { showSubtitlesMenu(); });

    // A double click on the title renames.
    _titleLabel->setDoubleAction([this] {
        if (downloader_) {
            renameDownload();
        }
    });

    // A right click anywhere on the row opens the context menu there.
    auto rightClick = Gtk::GestureClick::create();
    rightClick->set_button(GDK_BUTTON_SECONDARY);
    rightClick->signal_pressed().connect([this, rightClick](int, double x, double y) {
        // Claiming the sequence keeps other gestures from also acting on this press. It is claimed
        // even when no download is bound and no menu opens.
        rightClick->set_state(Gtk::EventSequenceState::CLAIMED);
        if (downloader_) {
            showMenu(std::make_pair(x, y));
        }
    });
    view_.add_controller(rightClick);

    motion_ = Gtk::EventControllerMotion::create();
    motion_->signal_enter().connect([this](double, double) {
        if (!destroying_ && downloader_) {
            mouseEntered();
        }
    });
    motion_->signal_leave().connect([this] {
        // A pop-up of the options takes the pointer to its own surface: keep
        // the options while one is open, and decide again when it closes.
        if (!destroying_ && !isPopUpOpen()) {
            mouseExited();
        }
    });
    view_.add_controller(motion_);

    installActions();
    // Widgets below view_ find these actions under the kActionGroup prefix, because GTK looks up
    // action groups along the chain of parents.
    view_.insert_action_group(kActionGroup, actions_);

    auto& center = NotificationCenter::defaultCenter();
    // reloadTitle also rebuilds the details line, which is where a changed post-processing option
    // becomes visible.
    auto reload = [this](const Notification&) {
        if (downloader_) {
            reloadTitle();
        }
    };
    observers_.push_back(center.addObserver(PostprocessingOptionsDidChange, nullptr, reload));
    observers_.push_back(center.addObserver(
        ZRFilePreferencesViewController::fileNameFormatDidChangeNotification, nullptr, reload));
    observers_.push_back(
        center.addObserver(thumbnailsDisabledDidChange, nullptr, [this](const Notification&) {
            if (downloader_) {
                toggleThumbnail();
            }
        }));
    observers_.push_back(center.addObserver(AppearanceSettingsDidChange, nullptr,
                                            [this](const Notification&) { updateAppearance(); }));
    // updateAppearance does nothing while the row has no root, so it is run again each time the
    // row is mapped.
    view_.signal_map().connect([this] { updateAppearance(); });
}

// A menu button without a popover counts as closed. The leave handler and watchPopUp both rely on
// this answer to decide whether the options may be hidden.
bool ZRDownloadCollectionViewItem::isPopUpOpen() const {
    for (auto* popUp : {_postprocessingPopUpButton, _qualitiesPopUpButton}) {
        if (auto* popover = popUp->get_popover(); popover && popover->get_visible()) {
            return true;
        }
    }
    return false;
}

// Makes up for the leave event that was ignored while a pop-up was open: when the last one closes
// with the pointer elsewhere, the options are hidden then. Call it after the popover has been set
// on the button, and once per popover, since each call connects another handler.
void ZRDownloadCollectionViewItem::watchPopUp(Gtk::MenuButton& popUp) {
    if (auto* popover = popUp.get_popover()) {
        popover->signal_closed().connect([this] {
            if (!destroying_ && !isPopUpOpen() && !motion_->contains_pointer()) {
                mouseExited();
            }
        });
    }
}

// ---- Binding ----

void ZRDownloadCollectionViewItem::setDownloader(ZRDownloaderPointer downloader) {
    // A null download is ignored, and the row keeps showing and observing the one it had.
    if (!downloader) {
        return;
    }
    auto& manager = ZRProgressManager::shared();
    // The registration is made for this row together with one download, so it has to be removed
    // while downloader_ still refers to the old one.
    if (downloader_) {
        manager.removeDownloaderProgressObserver(this, *downloader_);
    }
    downloader_ = std::move(downloader);
    manager.addDownloaderProgressObserver(this, *downloader_);
    const State state = downloader_->state();
    // Before a download has begun there is nothing to measure, so the bar stays hidden;
    // downloaderDidBegin fades it in. A row bound to a paused or finished download shows it at
    // once.
    _progressView->set_visible(state != State::processing && state != State::ready);
    reloadTitle();
    updateStartButtonImage();
    updatePreviewImage(downloader_->metadata());
    updateDownloaderProgressAndState();
    // The label must speak of the download shown now; nothing is announced.
    _accessibilityLabel.clear();
    updateAccessibility(false);
    // Binding a download causes no enter or leave event, even if the pointer is already resting on
    // the row.
    syncMouseOverWithPointer();
}

// Only replays the fade. The previous download stays bound and observed until setDownloader
// replaces it.
void ZRDownloadCollectionViewItem::prepareForReuse() {
    ZRDownloadRowViews::showWithFadeIn(view_);
}

void ZRDownloadCollectionViewItem::downloaderDidBegin(const ZRDownloaderPointer&) {
    ZRDownloadRowViews::showWithFadeIn(*_progressView);
    updateStartButtonImage();
    updateDownloaderProgressAndState();
}

// reloadTitle is needed as well, because the details line can show a byte count only once the
// state is finished. The announcement is forced so that the end is spoken even within ten seconds
// of the last one.
void ZRDownloadCollectionViewItem::downloaderDidFinish(const ZRDownloaderPointer&) {
    updateStartButtonImage();
    updateDownloaderProgressAndState();
    reloadTitle();
    if (isShowingMouseOverOptions()) {
        hideMouseOverlay();
    }
    updateAccessibility(true);
}

void ZRDownloadCollectionViewItem::downloaderDidUpdateMetadata(const ZRDownloaderPointer&,
                                                               const ZRDownloader::Metadata& metadata) {
    // The picture comes from the metadata passed in, but reloadTitle reads
    // downloader_->metadata(), so the new title has to be stored there for it to appear.
    updatePreviewImage(metadata);
    reloadTitle();
}

void ZRDownloadCollectionViewItem::downloaderDidUpdateProgress(const ZRDownloaderPointer&,
                                                               const ZRDownloader::Progress&) {
    updateDownloaderProgressAndState();
    updateAccessibility(false);
}

void ZRDownloadCollectionViewItem::downloaderDidUpdateState(const ZRDownloaderPointer&, ZRDownloader::State) {
    updateStartButtonImage();
    updateDownloaderProgressAndState();
    reloadTitle();
    // The qualities list is rebuilt only while the options are on show.
    if (isShowingMouseOverOptions()) {
        reloadQualitiesPopUpButton();
    }
    updateAccessibility(true);
}

// ---- Title, preview, appearance ----

std::string ZRDownloadCollectionViewItem::displayTitle(const ZRDownloader& downloader) {
    if (const auto title = downloader.metadata().title; title && !title->empty()) {
        return *title;
    }
    // Without a usable title the link supplies the name. A last component of "clip.mp4" is shown
    // as it is; an empty one or a bare "/" falls through to the host, and a link with no host
    // gives an empty title.
    const URL& url = downloader.url();
    if (auto name = url.lastPathComponent(); !name.empty() && name != "/") {
        return name;
    }
    return url.host().value_or("");
}

void ZRDownloadCollectionViewItem::reloadTitle() {
    // A download the engine has not named yet (or could not reach) shows the
    // file name from its link, as the alerts name it.
    const std::string title = displayTitle(*downloader_);
    _titleLabel->set_text(title);
    _titleLabel->set_tooltip_text(title);
    _subtitlesButton->set_visible(!downloader_->subtitleQualities().empty());
    reloadDetailsLabel();
}

// Changes no setting; it reads the preference again and shows or clears the picture to match.
void ZRDownloadCollectionViewItem::toggleThumbnail() {
    updatePreviewImage(downloader_->metadata());
}

void ZRDownloadCollectionViewItem::setPreviewImage(const ZRDownloader::Image& image) {
    Glib::RefPtr<Gdk::Texture> texture;
    if (image && !image->empty()) {
        // g_bytes_new copies the data, so the texture does not depend on the image object staying
        // alive.
        GBytes* bytes = g_bytes_new(image->data(), image->size());
        GError* error = nullptr;
        if (GdkTexture* made = gdk_texture_new_from_bytes(bytes, &error)) {
            // wrap takes over the reference that the constructor function returned, so made needs
            // no unref. If decoding fails, texture stays empty and setImage clears the picture.
            texture = Glib::wrap(made);
        } else {
            g_clear_error(&error);
        }
        // Drops only the reference held here; a texture that still needs the bytes keeps its own.
        g_bytes_unref(bytes);
    }
    _backgroundImageView->setImage(texture);
}

void ZRDownloadCollectionViewItem::updatePreviewImage(const ZRDownloader::Metadata& metadata) {
    const bool disabled = ZRPreferences::shared().get(ZRPreferencesUI::disableThumbnailsKey);
    // Without previews the grid gives rows less height.
    if (disabled) {
        view_.add_css_class("compact");
    } else {
        view_.remove_css_class("compact");
    }
    if (disabled) {
        _backgroundImageView->setDownloaderName(std::nullopt);
        setPreviewImage({});
        return;
    }
    _backgroundImageView->setDownloaderName(downloader_->siteName());
    if (metadata.previewImage) {
        setPreviewImage(metadata.previewImage);
        return;
    }
    // The old picture is cleared before the load starts, so a reused row does not show the
    // previous download's image while waiting, or for good if there is no URL.
    setPreviewImage({});
    if (metadata.previewImageURL) {
        ZRWeakReference<ZRDownloadCollectionViewItem> row(this);
        metadata.loadPreviewImage([row, downloader = downloader_](ZRDownloader::Image image) {
            // The load may end after the row is gone, after it was bound to another download, or
            // after previews were turned off. Each case is tested, and in each the image is
            // dropped.
            auto* self = row.get();
            if (self && self->downloader_ == downloader &&
                !ZRPreferences::shared().get(ZRPreferencesUI::disableThumbnailsKey)) {
                self->setPreviewImage(image);
            }
        });
    }
}

void ZRDownloadCollectionViewItem::updateAppearance() {
    if (!view_.get_root()) {
        return;
    }
    for (auto* child = controlsBox_->get_first_child(); child; child = child->get_next_sibling()) {
        child->add_css_class("vibrant-dark");
    }
}

// ---- Start button, status and progress bar ----

void ZRDownloadCollectionViewItem::updateStartButtonImage() {
    setAccessibleText(*_stopButton, GTK_ACCESSIBLE_PROPERTY_LABEL, Localized("Cancel"));
    _stopButton->set_tooltip_text(Localized("Cancel"));
    // While processing, the spinner takes the button's place. The stored icon name is left alone,
    // so the check further down must also look at whether the button is visible.
    if (downloader_->state() == State::processing) {
        _startButton->set_visible(false);
        _activityIndicator->start();
        _activityIndicator->set_visible(true);
        return;
    }
    const StartButtonLook look = startButtonLook(*downloader_);
    // The icon name alone is not enough. Going from ready to processing and back to ready gives
    // the same icon, but the button is hidden by then, so current is false and the spinner is
    // stopped and the button faded in.
    const bool current = _currentStartButtonImageName == look.imageName && _startButton->get_opacity() != 0 &&
                         _startButton->get_visible();
    if (!current) {
        _activityIndicator->stop();
        _activityIndicator->set_visible(false);
        ZRDownloadRowViews::showWithFadeIn(*_startButton);
        _startButton->setTintAlpha(look.tintAlpha);
        _startButton->setImageName(look.imageName);
    }
    // Set even when the icon is unchanged, because Start and Resume share one icon and differ only
    // in their text.
    _startButton->setUserTooltip(look.title);
    _startButton->setTitle(look.title);
    _startButton->setImagePosition(VQTooltipButton::ImagePosition::imageOnly);
    _currentStartButtonImageName = look.imageName;
}

ZRDownloadCollectionViewItem::Progress ZRDownloadCollectionViewItem::progress() const {
    const auto& downloader = *downloader_;
    const auto p = downloader.progress();
    const auto error = downloader.error();
    const double f = p.fraction;
    switch (downloader.state()) {
        case State::ready:
            if (error) {
                // An error fills the bar, so the error colouring covers its full width instead of
                // the fraction reached.
                return {LocalizedFormat("Error: %@", {error->localizedDescription()}), 1.0};
            }
            // A download with manual priority never starts by itself, so it gets the click hint
            // even when automatic starting is on.
            if (ZRPreferences::shared().get(ZRCorePreferences::automaticallyStartsDownloads) &&
                downloader.priority() != ZRDownloader::Priority::manual) {
                return {Localized("Waiting to start..."), f};
            }
            return {Localized("Click on the start button to start the download..."), f};
        case State::paused:
            return {Localized("Paused."), f};
        case State::finished:
            if (!error) {
                return {Localized("Finished."), 1.0};
            }
            return {LocalizedFormat("Error: %@", {error->localizedDescription()}), 1.0};
        // These states share the text built below. updateDownloaderProgressAndState returns early
        // for processing, but updateAccessibility still comes through here in that state.
        case State::processing:
        case State::downloading:
        case State::postprocessing:
            break;
    }
    const auto quality = downloader.selectedQuality();
    if (quality && quality->isLiveStream) {
        // A live stream has no end to measure against, so the fraction is a fixed middle value;
        // while downloading, the bar is switched to indeterminate anyway.
        return {Localized("Recording live stream..."), 0.5};
    }
    if (downloader.sizeInformation().hasKnownTotal()) {
        // Non-finite fractions become 0 and the rest are held within 0 to 1. Truncating keeps 100%
        // for real completion: 0.999 gives 99.9 and shows 99%, while 1.3 is clamped and shows
        // 100%.
        const double c = std::isfinite(f) ? std::clamp(f, 0.0, 1.0) : 0.0;
        const int percentage = static_cast<int>(std::trunc(c * 100));
        return {std::to_string(percentage) + "% - " + p.text, c};
    }
    // Without a known total the fraction is used only when above 0 and at most 1. Zero, 1.2 and
    // NaN all fail the test and give the minimum bar.
    return {p.text, (f > 0 && f <= 1) ? f : kMinimumBarFraction};
}

void ZRDownloadCollectionViewItem::updateDownloaderProgressAndState() {
    const State state = downloader_->state();
    if (state == State::processing) {
        _statusLabel->set_text(Localized("Preparing..."));
        _progressView->setProgress(0);
        _progressView->setIndeterminate(false);
        return;
    }
    const Progress current = progress();
    const auto error = downloader_->error();
    // Cancelling is stored as an error, so progress() words it as one; the status line replaces
    // that with a plain message.
    if (state == State::finished && error && error->type() == ErrorType::cancelled) {
        _statusLabel->set_text(Localized("Cancelled."));
    } else {
        _statusLabel->set_text(current.text);
    }
    // At or below 0 the bar draws its minimum width.
    _progressView->setProgress(current.fraction);
    _progressView->setDisplayingErrorState(error.has_value());
    _progressView->setNeedsDisplay();
    _progressView->setDisplayingCancelledState(error && error->type() == ErrorType::cancelled);
    _progressView->setNeedsDisplay();
    const auto quality = downloader_->selectedQuality();
    if (quality && quality->isLiveStream && state == State::downloading) {
        _progressView->setIndeterminate(true);
        // The details line contains the time left until the stop, worked out when the text is
        // built, so it has to be rebuilt with each progress update to count down.
        if (downloader_->automaticStopDate()) {
            reloadDetailsLabel();
        }
    } else {
        _progressView->setIndeterminate(false);
    }
}

std::string ZRDownloadCollectionViewItem::progressViewStyle() const {
    // The error state is tested first because progress() also returns 1.0 for errors, which would
    // otherwise read as finished.
    if (_progressView->isDisplayingErrorState()) {
        return _progressView->isDisplayingCancelledState() ? "cancelled" : "error";
    }
    return _progressView->progressValue() >= 1 ? "finished" : "";
}

bool ZRDownloadCollectionViewItem::isProgressViewIndeterminate() const {
    return _progressView->isIndeterminate();
}

bool ZRDownloadCollectionViewItem::hasPreviewImage() const {
    return static_cast<bool>(_backgroundImageView->image());
}

// ---- Details line ----

void ZRDownloadCollectionViewItem::reloadDetailsLabel() {
    const auto& downloader = *downloader_;
    std::string host;
    // The host of the referring page is preferred to that of the download link. An empty host is
    // treated like a missing one on both sides.
    if (const auto referer = downloader.refererURL();
        referer && referer->host() && !referer->host()->empty()) {
        host = *referer->host();
    } else if (const auto own = downloader.url().host(); own && !own->empty()) {
        host = *own;
    } else {
        host = Localized("unknown");
    }
    std::string line = host;
    const auto quality = downloader.selectedQuality();
    const auto format =
        quality ? quality->format : ZRVideoQuality::formatFromString(downloader.fileNamePathExtension());
    const int formatRaw = static_cast<int>(format);
    // A raw value outside 1 to 21 adds neither a format name nor an arrow to the line.
    if (formatRaw >= 1 && formatRaw <= 21) {
        const std::string formatText = ZRVideoQuality::stringValue(format);
        line += " - " + formatText;
        // The arrow appears only if the format really changes: a source named "MP4" with the
        // target "MP4" shows the name once.
        if (const auto target = postprocessingTarget(downloader, format); target && *target != formatText) {
            line += " \u2192 " + *target;
        }
    }
    if (quality && quality->width > 0) {
        line += " - " + std::to_string(quality->width) + "x" + std::to_string(quality->height);
    }
    const State state = downloader.state();
    const auto error = downloader.error();
    const auto size = downloader.sizeInformation();
    // A known total is shown once the download has left ready. The second branch covers a download
    // that finished without ever having a total, and uses the bytes received, provided there is at
    // least one.
    if (state != State::ready && !error && size.hasKnownTotal()) {
        line += " - " + size.totalSizeString();
    } else if (state == State::finished && !error && size.byteCount >= 1) {
        line += " - " + ZRDownloader::Progress::formattedByteCount(size.byteCount);
    }
    if (const auto stopDate = downloader.automaticStopDate();
        stopDate && (state == State::downloading || state == State::postprocessing)) {
        const double seconds =
            std::chrono::duration<double>(*stopDate - std::chrono::system_clock::now()).count();
        line += " - " + LocalizedFormat("will stop recording in %@", {ZRTime::localizedTimeString(seconds)});
    }
    _detailsLabel->set_text(line);
    // The same line serves as the row's accessible description; updateAccessibility sets the label
    // separately.
    setAccessibleText(view_, GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, line);
}

// ---- Accessibility ----

bool ZRDownloadCollectionViewItem::isSelectedInFocusedList() const {
    // The selected flag is read from the widget that wraps the row in the list, not from view_
    // itself.
    auto* parent = view_.get_parent();
    if (!parent || (parent->get_state_flags() & Gtk::StateFlags::SELECTED) != Gtk::StateFlags::SELECTED) {
        return false;
    }
    GtkWidget* list = nullptr;
    // Each round overwrites list, so it ends as null when the row sits in none of these list
    // types, and the result is then false.
    for (GType type : {GTK_TYPE_GRID_VIEW, GTK_TYPE_LIST_VIEW, GTK_TYPE_LIST_BOX}) {
        if ((list = gtk_widget_get_ancestor(GTK_WIDGET(const_cast<GtkBox*>(view_.gobj())), type))) {
            break;
        }
    }
    // The casts are needed because this method is const while the GTK functions take a mutable
    // widget; nothing is modified.
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(const_cast<GtkBox*>(view_.gobj())));
    GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
    // Focus usually sits on an item inside the list, so a descendant counts as well as the list
    // itself.
    return list && focus && (focus == list || gtk_widget_is_ancestor(focus, list));
}

void ZRDownloadCollectionViewItem::updateAccessibility(bool forceAnnouncements) {
    const auto title = downloader_->metadata().title;
    const std::string label =
        Localized("Download") + " " + (title ? *title : Localized("Untitled")) + ". " + progress().text;
    const auto now = std::chrono::steady_clock::now();
    // Speaks only when the label has changed, the row is selected in the focused list, and the
    // call is forced or ten seconds have passed. A forced announcement restarts the ten seconds
    // too.
    if (label != _accessibilityLabel && isSelectedInFocusedList() &&
        (forceAnnouncements || now - _accessibilityLabelLastAnnouncement >= kAnnouncementInterval)) {
        _accessibilityLabelLastAnnouncement = now;
        // Recorded even when the GTK headers are older than 4.14 and the announce call is not
        // compiled in.
        lastAnnouncement_ = label;
#if GTK_CHECK_VERSION(4, 14, 0)
        gtk_accessible_announce(GTK_ACCESSIBLE(view_.gobj()), label.c_str(),
                                GTK_ACCESSIBLE_ANNOUNCEMENT_PRIORITY_HIGH);
#endif
    }
    // Stored even when nothing was spoken. A change four seconds after the last announcement stays
    // silent and is not caught up later; the next different label after ten seconds is spoken
    // instead.
    _accessibilityLabel = label;
    setAccessibleText(view_, GTK_ACCESSIBLE_PROPERTY_LABEL, label);
}
