/*
 * Runs an integration's script on a page in a web view without showing it, and reports the
 * addresses it returns. run creates a Run, which loads the page, waits the integration's delay,
 * evaluates the script from wrappedScript and turns its JSON text into a result with parseAnswer.
 * Failure to load, a timeout and an answer all meet in finish, where the first one wins. The Run
 * holds itself alive through self_ until then.
 */
#include "ui/preferences/custom_integrations/CustomIntegrationRunner.h"

#include <nlohmann/json.hpp>

#include <memory>

#include "WKCompatibility/WKWebView.h"
#include "ZRCore/Dispatch.h"
#include "ZRCore/ZRLog.h"

namespace CustomIntegrationRunner {

namespace {

// One run: the hidden view and its delegate, alive until the run completes.
class Run final : public WKNavigationDelegate, public std::enable_shared_from_this<Run> {
public:
    Run(CustomIntegration integration, URL page,
        std::function<void(CustomIntegrationDownloader::RunResult)> completion)
        : integration_(std::move(integration)), page_(std::move(page)), completion_(std::move(completion)) {}

    // Without a web view the completion runs inside this call; otherwise it comes later.
    void start() {
        view_ = WKWebView::make();
        if (!view_) {
            finish({{}, "the web view is not available"});
            return;
        }
        // The caller drops its pointer as soon as start returns, so the run must own itself. This
        // is a deliberate cycle that finish breaks by moving self_ out.
        self_ = shared_from_this();
        // The delegate is set before the load, so no navigation event can be missed.
        view_->setNavigationDelegate(this);
        view_->setMuted(true);
        view_->loadRequest(WKURLRequest{page_, "GET", {}});
        // A page that never finishes loading still ends the run.
        DispatchQueue::main().asyncAfter(
            DispatchTime::seconds(static_cast<double>(integration_.postLoadDelay) +
                                  static_cast<double>(CustomIntegrationDownloader::kRunTimeout.count())),
            [weak = weak_from_this()] {
                // The timer is not cancelled when a run ends early. By then the weak pointer is
                // empty or finish has no completion left, so a late firing does nothing.
                if (auto run = weak.lock()) {
                    run->finish({{}, "the page did not load in time"});
                }
            });
    }

    void webViewDecidePolicyForNavigationAction(
        WKWebView&, const WKNavigationAction&,
        std::function<void(WKNavigationActionPolicy)> decision) override {
        decision(WKNavigationActionPolicy::allow);
    }
    void webViewDidCommitNavigation(WKWebView&) override {}
    void webViewURLDidChange(WKWebView&) override {}
    void webViewDidFailNavigation(WKWebView&, const std::string& message, bool) override {
        finish({{}, "the page did not load (" + message + ")"});
    }
    void webViewDidFinishNavigation(WKWebView&) override {
        // A page can finish more than one navigation, for example after a redirect by script. Only
        // the first starts the delay, so the script is evaluated once.
        if (evaluating_) {
            return;
        }
        evaluating_ = true;
        DispatchQueue::main().asyncAfter(
            DispatchTime::seconds(static_cast<double>(integration_.postLoadDelay)),
            [weak = weak_from_this()] {
                if (auto run = weak.lock()) {
                    run->evaluate();
                }
            });
    }

private:
    void evaluate() {
        if (!view_) {
            return;
        }
        view_->evaluateJavaScript(wrappedScript(integration_.code), [weak = weak_from_this()](
                                                                        std::optional<std::string> answer) {
            if (auto run = weak.lock()) {
                // No value means that the evaluation returned nothing, which is different from a
                // script that ran and found no addresses: that one gives an empty list without an
                // error.
                run->finish(answer ? parseAnswer(*answer, run->page_, run->integration_.name)
                                   : CustomIntegrationDownloader::RunResult{{}, "the script gave no answer"});
            }
        });
    }

    void finish(CustomIntegrationDownloader::RunResult result) {
        if (!completion_) {
            return;
        }
        // The completion is taken out before it is called, so anything that reaches finish from
        // inside it returns at the check above.
        auto completion = std::exchange(completion_, nullptr);
        completion(std::move(result));
        // The view goes once the web view's own callback has returned.
        DispatchQueue::main().async([self = std::move(self_)] {
            if (self && self->view_) {
                self->view_->setNavigationDelegate(nullptr);
                self->view_->stopLoading();
            }
        });
    }

    CustomIntegration integration_;
    URL page_;
    std::function<void(CustomIntegrationDownloader::RunResult)> completion_;
    std::unique_ptr<WKWebView> view_;
    std::shared_ptr<Run> self_;
    bool evaluating_ = false;
};

}  // namespace

// Builds an expression that yields JSON text: urls and log on success, error and log when the code
// throws. The code is a function body and must use return to give a result. A single value becomes
// a list of one, null or undefined an empty list, and each item is turned into a string.
std::string wrappedScript(const std::string& code) {
    // The code goes in as a text and is compiled in the page, so a syntax
    // error is reported like any other and the code cannot reach out of the
    // wrapper.
    return "(function () {\n"
           "  const __lumoraLog = [];\n"
           "  const log = (message) => { __lumoraLog.push(String(message)); };\n"
           "  let result;\n"
           "  try {\n"
           "    result = (new Function('log', " +
           nlohmann::json(code).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           "))(log);\n"
           "  } catch (error) {\n"
           "    return JSON.stringify({ error: String(error), log: __lumoraLog });\n"
           "  }\n"
           "  const list = Array.isArray(result) ? result : (result == null ? [] : [result]);\n"
           "  return JSON.stringify({ urls: list.map(String), log: __lumoraLog });\n"
           "})()";
}

// Reads the text made by wrappedScript. The log lines are taken first, so what a script logged
// before it failed is kept.
CustomIntegrationDownloader::RunResult parseAnswer(const std::string& answer, const URL& page,
                                                   const std::string& integrationName) {
    CustomIntegrationDownloader::RunResult result;
    // With exceptions turned off, unreadable text gives a discarded value, which is not an object
    // and fails the next check.
    const auto parsed = nlohmann::json::parse(answer, nullptr, false);
    if (!parsed.is_object()) {
        result.error = "the script's answer is not readable";
        return result;
    }
    if (const auto log = parsed.find("log"); log != parsed.end() && log->is_array()) {
        for (const auto& line : *log) {
            if (line.is_string()) {
                CustomIntegration::Log::shared().log(integrationName + ": " + line.get<std::string>());
            }
        }
    }
    if (const auto error = parsed.find("error"); error != parsed.end() && error->is_string()) {
        result.error = "the script failed: " + error->get<std::string>();
        return result;
    }
    const auto urls = parsed.find("urls");
    if (urls == parsed.end() || !urls->is_array()) {
        result.error = "the script's answer is not readable";
        return result;
    }
    for (const auto& item : *urls) {
        if (!item.is_string()) {
            continue;
        }
        auto url = URL::fromString(item.get<std::string>(), page);
        // Only web addresses are kept. A "data:" or "ftp:" address is logged and skipped without
        // failing the rest, so three items with one of these give two results.
        if (url && (url->scheme() == "http" || url->scheme() == "https")) {
            result.urls.push_back(*url);
        } else {
            CustomIntegration::Log::shared().log(integrationName +
                                                 ": not a web address: " + item.get<std::string>());
        }
    }
    return result;
}

// The completion is called exactly once if the run ends by an answer, a failure or the timeout,
// and it may be called before this returns.
void run(const CustomIntegration& integration, const URL& page,
         std::function<void(CustomIntegrationDownloader::RunResult)> completion) {
    CustomIntegration::Log::shared().log(integration.name + ": running on " + page.absoluteString());
    std::make_shared<Run>(integration, page, std::move(completion))->start();
}

// Registers run with the downloader, which takes it as a plain function pointer; each call makes
// its own Run, so no state is shared between runs.
void install() {
    CustomIntegrationDownloader::install(&run);
}

}  // namespace CustomIntegrationRunner
