/*
 * Tests how the browser extension is set up, first as a step machine that copies files and then
 * through the pane and its wizard window. A made-up bundle in the test's home is the source of the
 * copies, and recorders stand in for the file manager and the browser, so a test can check what
 * the desktop was asked to do. Copying finishes through the main loop: a test starts it, checks
 * the locked state straight away, waits, and then checks the result. The pane's switches are
 * compared with the file that the extension's host reads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ZRCore/FileUtilities.h"
#include "ZRCore/ZRPreferences.h"
#include "ZRCoreUI/ZRPreferencePanesWindowController.h"
#include "ZRCoreUI/ZRWorkspace.h"
#include "safari_extension/SafariPreferences.h"
#include "src/support/AppTestSupport.h"
#include "src/support/WidgetPicture.h"
#include "testkit/TestEnvironment.h"
#include "ui/preferences/ChromeGuidedInstallation.h"
#include "ui/preferences/ChromeGuidedInstallationViewController.h"
#include "ui/preferences/ZRBrowserExtensionsController.h"
#include "ui/preferences/ZRBrowserInstaller.h"
#include "ui/preferences/ZRPreferencePanes.h"

namespace fs = std::filesystem;
using Keys = SafariPreferences::Keys;
using Step = ChromeGuidedInstallation::Step;
using Wizard = ChromeGuidedInstallationViewController;

namespace {

// What the desktop was asked to open or show, instead of doing it.
class RecordingWorkspace : public ZRWorkspace {
public:
    // Being alive is what makes this the shared workspace, and the destructor withdraws it. As a
    // fixture member it covers SetUp and TearDown as well as the test body.
    RecordingWorkspace() { ZRWorkspace::setShared(this); }
    ~RecordingWorkspace() override { ZRWorkspace::setShared(nullptr); }
    // Reports success, so the caller goes on as if the folder had really been opened.
    bool openFile(const fs::path& path) override {
        opened.push_back(path);
        return true;
    }
    void selectFile(const fs::path& path) override { selected.push_back(path); }
    std::vector<fs::path> opened;
    std::vector<fs::path> selected;
};

// The extension as an installed Lumora holds it, one folder per browser family.
fs::path makeBundle() {
    const fs::path bundle = testkit::TemporaryHome::root() / "share/lumora/browser-extension";
    // Both families get the same file names, and just the name inside the manifest differs. That
    // text is how a test can tell which family was copied.
    for (const char* family : {"chromium", "firefox"}) {
        fs::create_directories(bundle / family / "icons");
        testkit::writeFile(bundle / family / "manifest.json", std::string("{\"name\": \"") + family + "\"}");
        testkit::writeFile(bundle / family / "background.js", "// background");
        testkit::writeFile(bundle / family / "icons/lumora-16.png", "png");
    }
    return bundle;
}

// Lists folders as well as files, relative to the given folder. The result is sorted because
// directory iteration has no guaranteed order.
std::vector<std::string> tree(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        names.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

const std::vector<std::string> kCopied = {"background.js", "icons", "icons/lumora-16.png", "manifest.json"};

// The step and what its buttons may do.
struct State {
    Step step;
    bool canContinue, canGoBack, canCancel;
    // Comparing the state as a whole lets one expectation pin the step and its three buttons
    // together, and the stream operator makes a mismatch readable in the test output.
    friend bool operator==(const State&, const State&) = default;
    friend std::ostream& operator<<(std::ostream& out, const State& state) {
        return out << "step " << static_cast<int>(state.step) << " continue " << state.canContinue << " back "
                   << state.canGoBack << " cancel " << state.canCancel;
    }
};

// A click, as the user gives it (an insensitive button takes none).
void press(Gtk::Button& button) {
    // Emitting the signal directly would run the handlers even on a disabled button. This check is
    // what allows tests to press a locked button and expect nothing to happen.
    if (button.get_sensitive() && button.get_visible()) {
        g_signal_emit_by_name(button.gobj(), "clicked");
    }
}

bool settled(const ChromeGuidedInstallation& installation) {
    // Runs the main loop instead of sleeping, since the end of the copy is delivered there. It
    // gives up after 20 seconds, and callers assert the result.
    return testkit::runMainLoopUntil([&] { return !installation.isCopying(); }, std::chrono::seconds(20));
}

}  // namespace

// The step machine and the copy, without a window.
class ChromeGuidedInstallationTest : public ::testing::Test {
protected:
    void SetUp() override {
        bundle = makeBundle();
        // It is handed just the Chromium folder of the bundle, so nothing from the Firefox one can
        // end up in a copy.
        installation = std::make_unique<ChromeGuidedInstallation>(bundle / "chromium");
        // Counts registrations instead of performing them; the tests expect one after a successful
        // copy and none after a failed one.
        installation->setHostRegistration([this] { ++registrations; });
    }
    // Callbacks still waiting in the main loop may use the fixture, so they are run while it still
    // exists.
    void TearDown() override { testkit::runMainLoopUntilIdle(); }

    fs::path bundle;
    std::unique_ptr<ChromeGuidedInstallation> installation;
    int registrations = 0;
};

// Walks the machine through its steps in order, including a failed copy, and checks after each
// move which buttons are open. The same object is used throughout, so the retry also proves that
// the failure left nothing behind.
TEST_F(ChromeGuidedInstallationTest, ForwardBackAFailureAndARetry) {
    auto state = [&] {
        return State{installation->step(), installation->canContinue(), installation->canGoBack(),
                     installation->canCancel()};
    };
    EXPECT_EQ(state(), (State{Step::initial, true, false, true}));
    installation->next();
    EXPECT_EQ(state(), (State{Step::installing, false, true, true})) << "only a folder moves on";
    // With canContinue false, next() is ignored rather than skipping ahead; leaving this step
    // takes a call to install().
    installation->next();
    EXPECT_EQ(installation->step(), Step::installing);
    installation->back();
    EXPECT_EQ(state(), (State{Step::initial, true, false, true}));
    installation->next();

    // A folder that is not there: told, and back at the folder step to try again.
    installation->install(testkit::TemporaryHome::root() / "no such folder");
    // install() returns before the work is done, even for a folder that does not exist. The
    // problem comes out during the copy and not as an immediate refusal.
    EXPECT_EQ(state(), (State{Step::copying, false, false, false})) << "nothing to press while it copies";
    ASSERT_TRUE(settled(*installation));
    EXPECT_EQ(state(), (State{Step::installing, false, true, true}));
    ASSERT_TRUE(installation->error());
    EXPECT_NE(installation->error()->find("no such folder"), std::string::npos);
    // The host is registered after a copy has succeeded, so the failed attempt must not count.
    EXPECT_EQ(registrations, 0);

    const fs::path chosen = testkit::TemporaryHome::root() / "Extensions";
    fs::create_directories(chosen);
    installation->install(chosen);
    EXPECT_FALSE(installation->error()) << "a new attempt starts clean";
    ASSERT_TRUE(settled(*installation));
    // The step is the same as during the copy, but the buttons are open now. Step::copying
    // therefore covers both the running and the finished copy, and isCopying() tells them apart.
    EXPECT_EQ(state(), (State{Step::copying, true, true, true}));
    // The chosen folder is the parent: the copy goes into a subfolder with a fixed name, so other
    // files of the user are not mixed with it.
    EXPECT_EQ(installation->installedFolder(), chosen / "Lumora Extension");
    EXPECT_EQ(tree(chosen / "Lumora Extension"), kCopied);
    EXPECT_EQ(registrations, 1);
    installation->next();
    EXPECT_EQ(state(), (State{Step::postinstall, true, true, false}));
    // Going back lands on the finished copy, and going forward again works without another call to
    // install().
    installation->back();
    EXPECT_EQ(installation->step(), Step::copying);
    installation->next();
    EXPECT_EQ(installation->step(), Step::postinstall);
}

TEST_F(ChromeGuidedInstallationTest, AFreshFolderIsNewEachTimeAndLivesInLumorasDataFolder) {
    installation->next();
    // An empty choice asks for a folder made by the application itself, below its data folder.
    installation->install(std::nullopt);
    ASSERT_TRUE(settled(*installation));
    ASSERT_TRUE(installation->installedFolder());
    // Taken by value because the second installation replaces what installedFolder() holds.
    const fs::path first = *installation->installedFolder();
    // The layout is the data folder, then a folder with a fixed prefix and a varying ending, then
    // the copy itself, which is why two parents are peeled off.
    EXPECT_EQ(first.parent_path().parent_path(), ZRFileUtilities::dataDirectory() / "lumora");
    EXPECT_TRUE(first.parent_path().filename().string().starts_with("Chromium Extension-"));
    EXPECT_EQ(tree(first), kCopied);

    // A second installation can start from the finished copying step. It must pick another parent
    // folder, so a browser that has loaded the first copy still finds it.
    installation->install(std::nullopt);
    ASSERT_TRUE(settled(*installation));
    EXPECT_NE(installation->installedFolder()->parent_path(), first.parent_path());
    EXPECT_EQ(tree(first), kCopied) << "the earlier copy stays";
}

// Calls the copy function directly; it works synchronously, so no waiting is needed here.
TEST_F(ChromeGuidedInstallationTest, ACopyIntoAnExistingFolderReplacesItWhole) {
    const fs::path parent = testkit::TemporaryHome::root() / "Chosen";
    const fs::path outside = testkit::TemporaryHome::root() / "Outside";
    fs::create_directories(parent / "Lumora Extension");
    // This name is not in the bundle, so merging the new files into the old folder would leave it
    // behind. The old manifest shows that existing files are replaced, and the neighbour that
    // nothing beside the folder is touched.
    testkit::writeFile(parent / "Lumora Extension/stale.js", "old");
    testkit::writeFile(parent / "Lumora Extension/manifest.json", "old");
    testkit::writeFile(parent / "neighbour.txt", "kept");
    EXPECT_EQ(ChromeGuidedInstallation::copyExtension(bundle / "chromium", parent),
              parent / "Lumora Extension");
    EXPECT_EQ(tree(parent / "Lumora Extension"), kCopied);
    EXPECT_EQ(testkit::readFile(parent / "Lumora Extension/manifest.json"), "{\"name\": \"chromium\"}");
    // The parent is listed in full, so a temporary folder left over from the replacement would
    // show up as an extra entry.
    EXPECT_EQ(tree(parent),
              (std::vector<std::string>{"Lumora Extension", "Lumora Extension/background.js",
                                        "Lumora Extension/icons", "Lumora Extension/icons/lumora-16.png",
                                        "Lumora Extension/manifest.json", "neighbour.txt"}))
        << "no copy half made is left beside it";

    // A link in its place goes; what it pointed at stays.
    fs::create_directories(outside);
    testkit::writeFile(outside / "mine.txt", "mine");
    // The real folder from the first part has to go, because the link is created under the same
    // name.
    fs::remove_all(parent / "Lumora Extension");
    fs::create_directory_symlink(outside, parent / "Lumora Extension");
    ChromeGuidedInstallation::copyExtension(bundle / "chromium", parent);
    EXPECT_FALSE(fs::is_symlink(parent / "Lumora Extension"));
    // Writing through the link would have put the extension's files in here, and deleting through
    // it would have removed mine.txt.
    EXPECT_EQ(tree(outside), std::vector<std::string>{"mine.txt"});

    // Nothing to copy: a clear error and nothing touched.
    EXPECT_THROW(ChromeGuidedInstallation::copyExtension(bundle / "missing", parent), std::runtime_error);
    // The source has to be checked before the old copy is removed; otherwise a missing bundle
    // would cost the user a working extension.
    EXPECT_EQ(tree(parent / "Lumora Extension"), kCopied);
}

// The pane in the preferences window.
class BrowserExtensionsPaneUI : public UITestBase {
protected:
    void SetUp() override {
        UITestBase::SetUp();
        bundle = makeBundle();
        ZRBrowserInstaller::setBundledExtensionsFolder(bundle);
        ZRBrowserInstaller::setChromiumLauncher([this](const std::string& address) {
            launched.push_back(address);
            return true;
        });
        controller =
            &ZRPreferencePanesWindowController::createSharedController(ZRApplicationPreferencePanes());
        // The cast gives null if the identifier leads to another class, and the assertion after it
        // stops the test before the pane is used.
        pane = dynamic_cast<ZRBrowserExtensionsController*>(
            controller->selectPane("ZRBrowserExtensionsController"));
        ASSERT_NE(pane, nullptr);
        controller->showWindow();
    }
    void TearDown() override {
        // A test that stops early can leave the wizard open. Alerts on top of it are dismissed
        // first, and the loop runs until the wizard has gone, before the window it belongs to is
        // destroyed.
        if (Wizard* wizard = Wizard::current()) {
            apptest::dismissAlerts();
            wizard->dismiss();
            testkit::runMainLoopUntil([] { return Wizard::current() == nullptr; });
        }
        apptest::dismissAlerts();
        ZRPreferencePanesWindowController::destroySharedController();
        ZRBrowserInstaller::setBundledExtensionsFolder({});
        // The launcher refers to this fixture and is held statically, so it must not outlive the
        // test.
        ZRBrowserInstaller::setChromiumLauncher({});
        UITestBase::TearDown();
    }

    static fs::path sharedFile() {
        return SafariPreferences::groupContainer() / SafariPreferences::kFileName;
    }
    // The switches as the extension's host reads them.
    static std::array<bool, 3> hostReads() {
        // Opens the store anew on each call, so the values come from the file and not from
        // anything the pane keeps in memory.
        const SafariPreferences::Store host(sharedFile());
        return {host.readValue(Keys::sendLinksWithoutActivation), host.readValue(Keys::passCookiesToLumora),
                host.readValue(Keys::hidePostprocessingContextualMenuOptions)};
    }
    // The order matches hostReads(), but the first and third values have the opposite sense: the
    // pane says activate and show, while the file says without activation and hide.
    std::array<bool, 3> switches() {
        return {pane->activateLumoraButton().get_active(), pane->passSiteCookiesToLumoraButton().get_active(),
                pane->showPostprocessingContextualMenuOptionsButton().get_active()};
    }

    RecordingWorkspace workspace;
    fs::path bundle;
    std::vector<std::string> launched;
    ZRPreferencePanesWindowController* controller = nullptr;
    ZRBrowserExtensionsController* pane = nullptr;
};

TEST_F(BrowserExtensionsPaneUI, TheSwitchesAreWrittenAtOnceAndReadBackByTheHost) {
    EXPECT_FALSE(fs::exists(sharedFile()));
    EXPECT_EQ(switches(), (std::array<bool, 3>{false, false, false})) << "no file: all off";

    struct Toggle {
        // These refer to widgets of the present pane, so the table must not be used once the
        // controller is destroyed further down.
        Gtk::Switch& control;
        std::array<bool, 3> hostAfterOn;  // sendWithoutActivation, passCookies, hidePostprocessing
    };
    // The rows build on each other. After the first switch the file holds false, false, true:
    // links activate the application, no cookies are passed, and the menu options are hidden
    // because their switch is still off. The second turns cookies on, and the third clears the
    // hide flag.
    const Toggle toggles[] = {
        {pane->activateLumoraButton(), {false, false, true}},
        {pane->passSiteCookiesToLumoraButton(), {false, true, true}},
        {pane->showPostprocessingContextualMenuOptionsButton(), {false, true, false}},
    };
    for (const auto& toggle : toggles) {
        toggle.control.set_active(true);
        EXPECT_EQ(hostReads(), toggle.hostAfterOn) << toggle.control.get_name();
    }
    // Now each flag in the file is false, which differs from having no file: the new pane below
    // must read it as on, off, on.
    pane->passSiteCookiesToLumoraButton().set_active(false);
    EXPECT_EQ(hostReads(), (std::array<bool, 3>{false, false, false}));

    // A pane made afresh shows what the file holds.
    ZRPreferencePanesWindowController::destroySharedController();
    controller = &ZRPreferencePanesWindowController::createSharedController(ZRApplicationPreferencePanes());
    pane =
        dynamic_cast<ZRBrowserExtensionsController*>(controller->selectPane("ZRBrowserExtensionsController"));
    ASSERT_NE(pane, nullptr);
    controller->showWindow();
    EXPECT_EQ(switches(), (std::array<bool, 3>{true, false, true}));
    for (bool dark : {false, true}) {
        apptest::ThemeVariant theme(dark);
        const auto picture = apptest::savePicture(
            controller->window(), dark ? "browser-extensions-pane-dark" : "browser-extensions-pane-light");
        ASSERT_TRUE(picture);
        // The average brightness shows that the theme really reached the window: a dark picture
        // must fall below one half and a light one must not.
        EXPECT_EQ(picture->meanBrightness < 0.5, dark);
    }
}

TEST_F(BrowserExtensionsPaneUI, FirefoxOpensTheBundledFolderWithTheStepsToLoadIt) {
    // In place before the click, so that the alert with the instructions is answered as soon as it
    // appears.
    apptest::AlertAnswerer answers({{"OK"}});
    press(pane->installFirefoxButton());
    ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
    EXPECT_EQ(workspace.opened, std::vector<fs::path>{bundle / "firefox"});
    EXPECT_NE(answers.seen()[0].informative.find("about:debugging"), std::string::npos);
    // The instructions name the folder in full, as the user has to find it again from inside the
    // browser.
    EXPECT_NE(answers.seen()[0].informative.find((bundle / "firefox").string()), std::string::npos);

    // Without it, a clear error and nothing opened.
    fs::remove_all(bundle / "firefox");
    // The same answerer goes on, so the count rises to 2 and the new alert is the second one seen.
    // The folder was removed after the pane was built, so its absence has to be noticed at the
    // click.
    answers.add({"OK"});
    press(pane->installFirefoxButton());
    ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 2; }));
    EXPECT_EQ(answers.seen()[1].message, "The extension that comes with Lumora is missing.");
    // The entry from the first click is still the only one.
    EXPECT_EQ(workspace.opened.size(), 1u);
}

TEST_F(BrowserExtensionsPaneUI, TheWizardGuidesFromTheIntroductionToTheStepsInTheBrowser) {
    // Chrome and Chromium open the same wizard, once.
    press(pane->installChromeButton());
    Wizard* wizard = Wizard::current();
    ASSERT_NE(wizard, nullptr);
    press(pane->installChromiumButton());
    // The second button finds the open wizard and must not replace it, or the progress made in the
    // first would be lost.
    EXPECT_EQ(Wizard::current(), wizard);
    EXPECT_EQ(wizard->window().get_transient_for(), &controller->window());

    // Takes each step in both themes and checks the brightness, so a picture drawn in the wrong
    // theme fails instead of being saved unnoticed.
    auto shoot = [&](const std::string& step) {
        for (bool dark : {false, true}) {
            apptest::ThemeVariant theme(dark);
            const auto picture = apptest::savePicture(
                wizard->window(), "chromium-wizard-" + step + (dark ? "-dark" : "-light"));
            ASSERT_TRUE(picture);
            EXPECT_EQ(picture->meanBrightness < 0.5, dark) << step;
        }
    };
    auto shown = [&] { return std::string(wizard->steps().get_visible_child_name()); };

    EXPECT_EQ(shown(), "initial");
    EXPECT_FALSE(wizard->backButton().get_visible());
    shoot("1-initial");
    press(wizard->continueButton());
    EXPECT_EQ(shown(), "installing");
    EXPECT_FALSE(wizard->continueButton().get_sensitive());
    shoot("2-folder");

    // A folder that cannot take it: the error, and the folder step again.
    apptest::AlertAnswerer answers({{"OK"}});
    wizard->folderChosen(testkit::TemporaryHome::root() / "missing");
    // No main loop has run since the folder was chosen, so the copy's result cannot have been
    // delivered yet and the locked state is certain to be seen.
    EXPECT_FALSE(wizard->cancelButton().get_sensitive()) << "no cancelling while it copies";
    // press() respects the disabled button, so the wizard has to be the same one afterwards.
    press(wizard->cancelButton());
    EXPECT_EQ(Wizard::current(), wizard);
    // The failure arrives with the main loop, and the test goes on once its alert has been
    // answered.
    ASSERT_TRUE(apptest::waitFor([&] { return answers.answered() == 1; }));
    EXPECT_NE(answers.seen()[0].message.find("missing"), std::string::npos);
    EXPECT_EQ(shown(), "installing");

    const fs::path chosen = testkit::TemporaryHome::root() / "Chosen";
    fs::create_directories(chosen);
    wizard->folderChosen(chosen);
    ASSERT_TRUE(settled(wizard->installation()));
    EXPECT_EQ(shown(), "copying");
    EXPECT_TRUE(wizard->continueButton().get_sensitive());
    EXPECT_NE(wizard->copiedLabel().get_text().find((chosen / "Lumora Extension").string()),
              std::string::npos);
    shoot("3-copied");
    EXPECT_EQ(tree(chosen / "Lumora Extension"), kCopied);

    press(wizard->continueButton());
    EXPECT_EQ(shown(), "postinstall");
    EXPECT_EQ(wizard->continueButton().get_label(), "Done");
    EXPECT_FALSE(wizard->cancelButton().get_visible());
    EXPECT_FALSE(wizard->manualInstallationButton().get_visible());
    // Reaching the last step asks the file manager to show the copied folder. The whole list is
    // compared, so asking twice would fail.
    EXPECT_EQ(workspace.selected, std::vector<fs::path>{chosen / "Lumora Extension"}) << "shown once";
    shoot("4-steps");
    press(wizard->openExtensionsPageButton());
    EXPECT_EQ(launched, std::vector<std::string>{"chrome://extensions"});

    // The button is the same as before but now closes the wizard. Closing completes in the main
    // loop, and the wizard pointer must not be used after this.
    press(wizard->continueButton());
    EXPECT_TRUE(apptest::waitFor([] { return Wizard::current() == nullptr; }));
}

TEST_F(BrowserExtensionsPaneUI, CancelClosesTheWizardAndTheNextOneStartsOver) {
    press(pane->installChromeButton());
    ASSERT_NE(Wizard::current(), nullptr);
    // Leaves the first step before cancelling; otherwise the final check could not tell a fresh
    // wizard from one that was kept.
    press(Wizard::current()->continueButton());
    press(Wizard::current()->cancelButton());
    ASSERT_TRUE(apptest::waitFor([] { return Wizard::current() == nullptr; }));
    press(pane->installChromiumButton());
    ASSERT_NE(Wizard::current(), nullptr);
    EXPECT_EQ(Wizard::current()->installation().step(), Step::initial);
}

TEST_F(BrowserExtensionsPaneUI, ReturnContinuesAndEscapeCancelsButNotWhileItCopies) {
    press(pane->installChromeButton());
    Wizard* wizard = Wizard::current();
    ASSERT_NE(wizard, nullptr);
    // Plays a key press by emitting the signal on the window's key controllers, without a real
    // input event. It therefore tests the window's shortcuts and does not depend on which widget
    // has the focus.
    auto key = [&](guint keyval) {
        auto controllers = wizard->window().observe_controllers();
        for (guint i = 0; i < g_list_model_get_n_items(controllers->gobj()); ++i) {
            auto* controller = static_cast<GObject*>(g_list_model_get_item(controllers->gobj(), i));
            if (GTK_IS_EVENT_CONTROLLER_KEY(controller)) {
                // The signal returns a value, so the emission needs a place to put it, even though
                // the answer is not used.
                gboolean handled = FALSE;
                g_signal_emit_by_name(controller, "key-pressed", keyval, 0u, GdkModifierType(0), &handled);
            }
            // g_list_model_get_item() hands over a reference of its own, which is released here
            // for key controllers and others alike.
            g_object_unref(controller);
        }
    };
    key(GDK_KEY_Return);
    EXPECT_EQ(wizard->installation().step(), Step::installing);
    // No folder has been chosen, so the shortcut has to obey the same rule as the disabled button.
    key(GDK_KEY_Return);
    EXPECT_EQ(wizard->installation().step(), Step::installing) << "Continue is off at the folder step";

    const fs::path chosen = testkit::TemporaryHome::root() / "Chosen";
    fs::create_directories(chosen);
    wizard->folderChosen(chosen);
    // Sent before the main loop can deliver the copy's result, so the wizard is certain to be
    // still busy at this point.
    key(GDK_KEY_Escape);
    EXPECT_EQ(Wizard::current(), wizard) << "the copy's result is still to come";
    ASSERT_TRUE(settled(wizard->installation()));
    // The same key works once the copy has finished, because cancelling is allowed again at that
    // point.
    key(GDK_KEY_Escape);
    EXPECT_TRUE(apptest::waitFor([] { return Wizard::current() == nullptr; }));
}
