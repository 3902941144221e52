// The extraction browser's pages (see kits/OnDemand/WebKitModule.h).
#include "webkit/ExtractionPage.h"

#include <gtk/gtk.h>

#include <memory>
#include <utility>

namespace webkitmodule {

namespace {

// WebKit's getters may return null, which std::string can't be built from; it becomes an empty
// string here.
std::string text(const char* value) {
    return value ? std::string(value) : std::string();
}

// A header name that occurs twice gives two entries, in the order libsoup lists them. Null
// headers, as for a load that isn't HTTP, give an empty list.
std::vector<WebKitModule::Header> headersOf(SoupMessageHeaders* headers) {
    std::vector<WebKitModule::Header> list;
    if (!headers) {
        return list;
    }
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
            static_cast<std::vector<WebKitModule::Header>*>(data)->emplace_back(text(name), text(value));
        },
        &list);
    return list;
}

// Copies the strings out, so the result stays valid after WebKit frees the request. A null request
// gives an empty one.
WebKitModule::Request requestOf(WebKitURIRequest* request) {
    WebKitModule::Request made;
    if (!request) {
        return made;
    }
    made.uri = text(webkit_uri_request_get_uri(request));
    made.method = text(webkit_uri_request_get_http_method(request));
    made.headers = headersOf(webkit_uri_request_get_http_headers(request));
    return made;
}

// The response must not be null. contentLength is set from the header if there is one, so an
// announced 0 is kept as 0; otherwise only a length above 0 from WebKit counts, and with neither
// the field stays as it was constructed.
WebKitModule::Response responseOf(WebKitURIResponse* response) {
    WebKitModule::Response made;
    made.uri = text(webkit_uri_response_get_uri(response));
    made.mimeType = text(webkit_uri_response_get_mime_type(response));
    made.statusCode = webkit_uri_response_get_status_code(response);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    made.headers = headersOf(headers);
    // WebKit says 0 for "not announced" as well as for an empty body.
    if (headers && soup_message_headers_get_one(headers, "Content-Length")) {
        made.contentLength = static_cast<std::int64_t>(soup_message_headers_get_content_length(headers));
    } else if (const guint64 length = webkit_uri_response_get_content_length(response); length > 0) {
        made.contentLength = static_cast<std::int64_t>(length);
    }
    return made;
}

// newWindow tells the two callers apart: onDecidePolicy passes false for a navigation in this
// view, onCreate true for one that asks for a new view.
WebKitModule::NavigationAction actionOf(WebKitNavigationAction* action, bool newWindow) {
    WebKitModule::NavigationAction made;
    made.request = requestOf(webkit_navigation_action_get_request(action));
    using Type = WebKitModule::NavigationAction::Type;
    switch (webkit_navigation_action_get_navigation_type(action)) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
            made.type = Type::linkClicked;
            break;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
            made.type = Type::formSubmitted;
            break;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
            made.type = Type::backForward;
            break;
        case WEBKIT_NAVIGATION_TYPE_RELOAD:
            made.type = Type::reload;
            break;
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
            made.type = Type::formResubmitted;
            break;
        default:
            made.type = Type::other;
            break;
    }
    made.isUserGesture = webkit_navigation_action_is_user_gesture(action);
    made.isRedirect = webkit_navigation_action_is_redirect(action);
    made.opensNewWindow = newWindow;
    return made;
}

// A navigation decision that is made once, whenever the owner answers; one
// never answered drops the navigation.
struct Decision {
    WebKitPolicyDecision* decision;
    bool made = false;
    // The extra reference keeps the decision alive after the signal handler has returned, as the
    // answer may come much later.
    explicit Decision(WebKitPolicyDecision* d) : decision(WEBKIT_POLICY_DECISION(g_object_ref(d))) {}
    // Runs when the last copy of the answer callback is gone, so a client that drops the callback
    // doesn't leave the navigation hanging.
    ~Decision() {
        if (!made) {
            webkit_policy_decision_ignore(decision);
        }
        g_object_unref(decision);
    }
    void answer(bool allow) {
        // The first answer counts; a later one is ignored, because WebKit has already been told
        // what to do.
        if (made) {
            return;
        }
        made = true;
        if (allow) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
    }
};

}  // namespace

// Resources outlive their page now and then; their handlers reach the page
// through this link, which the page cuts when it goes.
struct ExtractionPage::Link {
    ExtractionPage* page;
};

ExtractionPage::ExtractionPage(WebKitNetworkSession* session, WebKitCookieManager* cookies,
                               WebKitModule::PageClient* client, ExtractionPage* related,
                               std::shared_ptr<ProxyLogIn> proxyLogIn)
    : client_(client),
      cookies_(cookies),
      proxyLogIn_(std::move(proxyLogIn)),
      link_(std::make_shared<Link>(Link{this})),
      related_(related != nullptr) {
    // Settings and content manager are made new for each page, a pop-up too, so a user agent or
    // script set on one page doesn't reach another.
    WebKitSettings* settings = webkit_settings_new();
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (related) {
        // A related view shares the other's web process and takes its network session from it, so
        // the session argument isn't used here.
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related->view_, "settings",
                                             settings, "user-content-manager", content, nullptr));
    } else {
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, "settings",
                                             settings, "user-content-manager", content, nullptr));
    }
    // A new widget has a floating reference; sinking it makes the page an owner, with or without a
    // parent widget. The view holds its own references to settings and content, so the ones from
    // their creation are dropped.
    g_object_ref_sink(view_);
    g_object_unref(settings);
    g_object_unref(content);

    // The handlers get a plain pointer to the page, so the destructor has to disconnect them
    // before the page goes.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&ExtractionPage::onDecidePolicy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&ExtractionPage::onLoadChanged), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&ExtractionPage::onLoadFailed), this);
    g_signal_connect(view_, "notify::uri", G_CALLBACK(&ExtractionPage::onURIChanged), this);
    g_signal_connect(view_, "notify::title", G_CALLBACK(&ExtractionPage::onTitleChanged), this);
    g_signal_connect(view_, "resource-load-started", G_CALLBACK(&ExtractionPage::onResourceLoadStarted),
                     this);
    g_signal_connect(view_, "create", G_CALLBACK(&ExtractionPage::onCreate), this);
    g_signal_connect(view_, "ready-to-show", G_CALLBACK(&ExtractionPage::onReadyToShow), this);
    g_signal_connect(view_, "close", G_CALLBACK(&ExtractionPage::onClose), this);
    g_signal_connect(view_, "script-dialog", G_CALLBACK(&ExtractionPage::onScriptDialog), this);
    g_signal_connect(view_, "authenticate", G_CALLBACK(&ExtractionPage::onAuthenticate), this);
}

ExtractionPage::~ExtractionPage() {
    // Cut first, so that a resource handler or timer which still holds the link finds no page.
    link_->page = nullptr;
    cancelFinish();
    // The cookie manager isn't the page's own and can outlive it, which would leave the handler
    // with a dangling pointer.
    observeCookies(false);
    // Disconnected before the web process is ended, so nothing that WebKit signals about that
    // reaches a page half destroyed.
    g_signal_handlers_disconnect_by_data(view_, this);
    if (!related_) {
        // WebKit would keep the web process for pages to come; a page of
        // its own takes it along (its pop-ups, which share it, went first).
        webkit_web_view_terminate_web_process(view_);
    }
    // Gives back the reference taken in the constructor; a container that holds the view may keep
    // it alive longer.
    g_object_unref(view_);
}

GtkWidget* ExtractionPage::view() const {
    return GTK_WIDGET(view_);
}

// May be null: the signal handlers then report nothing and leave the choice to WebKit, apart from
// a proxy's log-in, which is answered without a client.
void ExtractionPage::setClient(WebKitModule::PageClient* client) {
    client_ = client;
}

void ExtractionPage::load(const std::string& uri) {
    webkit_web_view_load_uri(view_, uri.c_str());
}
void ExtractionPage::reload() {
    webkit_web_view_reload(view_);
}
void ExtractionPage::stopLoading() {
    webkit_web_view_stop_loading(view_);
}
void ExtractionPage::goBack() {
    webkit_web_view_go_back(view_);
}
void ExtractionPage::goForward() {
    webkit_web_view_go_forward(view_);
}
bool ExtractionPage::canGoBack() const {
    return webkit_web_view_can_go_back(view_);
}
bool ExtractionPage::canGoForward() const {
    return webkit_web_view_can_go_forward(view_);
}
std::string ExtractionPage::backItemURI() const {
    WebKitBackForwardListItem* item =
        webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(view_));
    return item ? text(webkit_back_forward_list_item_get_uri(item)) : std::string();
}
std::string ExtractionPage::uri() const {
    return text(webkit_web_view_get_uri(view_));
}
std::string ExtractionPage::title() const {
    return text(webkit_web_view_get_title(view_));
}
double ExtractionPage::estimatedProgress() const {
    return webkit_web_view_get_estimated_load_progress(view_);
}

// An empty string passes null, which brings WebKit's default back. The value asked for is kept
// apart, because the settings would return the default text where customUserAgent has to return an
// empty string.
void ExtractionPage::setUserAgent(const std::string& userAgent) {
    customUserAgent_ = userAgent;
    webkit_settings_set_user_agent(webkit_web_view_get_settings(view_),
                                   userAgent.empty() ? nullptr : userAgent.c_str());
}
std::string ExtractionPage::customUserAgent() const {
    return customUserAgent_;
}
void ExtractionPage::setJavaScriptCanOpenWindowsAutomatically(bool can) {
    webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view_), can);
}
void ExtractionPage::setDeveloperExtrasEnabled(bool enabled) {
    webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(view_), enabled);
}
void ExtractionPage::setMuted(bool muted) {
    webkit_web_view_set_is_muted(view_, muted);
}
bool ExtractionPage::isMuted() const {
    return webkit_web_view_get_is_muted(view_);
}

// The script runs at document start, before the page's own scripts, so it takes effect from the
// next document loaded. The content manager keeps its own reference. userScripts_ is counted by
// hand and must change wherever scripts are added or removed.
void ExtractionPage::addUserScript(const std::string& source, bool allFrames) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(),
        allFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view_), script);
    webkit_user_script_unref(script);
    ++userScripts_;
}
void ExtractionPage::removeAllUserScripts() {
    webkit_user_content_manager_remove_all_scripts(webkit_web_view_get_user_content_manager(view_));
    userScripts_ = 0;
}
std::size_t ExtractionPage::userScriptCount() const {
    return userScripts_;
}

// Runs asynchronously and gives the completion a value only for a string result: "String(1 + 1)"
// answers "2", while "1 + 1", an exception or a failed call answers nullopt. The completion lives
// on the heap until WebKit calls back.
void ExtractionPage::evaluateJavaScript(const std::string& script,
                                        std::function<void(std::optional<std::string>)> completion) {
    using Completion = decltype(completion);
    webkit_web_view_evaluate_javascript(
        view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Completion> callback(static_cast<Completion*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            std::optional<std::string> answer;
            if (error) {
                g_error_free(error);
            } else if (value) {
                if (jsc_value_is_string(value)) {
                    gchar* string = jsc_value_to_string(value);
                    answer = text(string);
                    g_free(string);
                }
                g_object_unref(value);
            }
            if (*callback) {
                (*callback)(std::move(answer));
            }
        },
        new Completion(std::move(completion)));
}

// Prints without a dialog and reports once: an empty string for success, otherwise a message. A
// path that can't become a URI, such as a relative one, is reported before this method returns,
// anything later from the print operation's signals.
void ExtractionPage::printToPDF(const std::string& path, std::function<void(const std::string&)> completion) {
    // Shared by the two signal handlers; done lets the first report through. After a failure,
    // "failed" delivers its message and the empty one from "finished" is dropped.
    struct Job {
        std::function<void(const std::string&)> completion;
        bool done = false;
        void finish(const std::string& error) {
            if (!done) {
                done = true;
                if (completion) {
                    completion(error);
                }
            }
        }
    };
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) {
        const std::string message = error ? error->message : "not a file name";
        g_clear_error(&error);
        completion(message);
        return;
    }
    WebKitPrintOperation* operation = webkit_print_operation_new(view_);
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, "Print to File");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    webkit_print_operation_set_print_settings(operation, settings);
    g_object_unref(settings);
    auto* job = new Job{std::move(completion)};
    g_signal_connect(operation, "failed",
                     G_CALLBACK(+[](WebKitPrintOperation*, GError* failure, gpointer data) {
                         static_cast<Job*>(data)->finish(failure ? failure->message : "printing failed");
                     }),
                     job);
    // "finished" comes after "failed" too; the first word counts. The
    // operation holds itself until then.
    g_signal_connect_data(
        operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer data) {
            // In this order, because dropping the reference may destroy the operation, and with it
            // the closure and the job.
            static_cast<Job*>(data)->finish({});
            g_object_unref(op);
        }),
        job, [](gpointer data, GClosure*) { delete static_cast<Job*>(data); }, GConnectFlags(0));
    webkit_print_operation_print(operation);
}

// Calling it twice with the same value changes nothing, so one handler at most is connected and
// one call with false removes it.
void ExtractionPage::observeCookies(bool observe) {
    if (observe == observingCookies_) {
        return;
    }
    observingCookies_ = observe;
    if (observe) {
        cookieHandler_ =
            g_signal_connect(cookies_, "changed", G_CALLBACK(+[](WebKitCookieManager*, gpointer data) {
                                 auto* page = static_cast<ExtractionPage*>(data);
                                 if (page->client_) {
                                     page->client_->pageCookiesChanged();
                                 }
                             }),
                             this);
    } else if (cookieHandler_) {
        g_signal_handler_disconnect(cookies_, cookieHandler_);
        cookieHandler_ = 0;
    }
}

gboolean ExtractionPage::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
    auto* page = static_cast<ExtractionPage*>(data);
    // FALSE hands the decision back to WebKit's default; TRUE below tells it that the answer will
    // come through the Decision.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !page->client_) {
        // Responses and new windows take WebKit's way (a new window asks "create").
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    // Shared, because std::function has to be copyable and the copies must agree on one answer.
    auto holder = std::make_shared<Decision>(decision);
    page->client_->pageDecidePolicy(actionOf(action, false), [holder](bool allow) { holder->answer(allow); });
    return TRUE;
}

void ExtractionPage::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* page = static_cast<ExtractionPage*>(data);
    if (!page->client_) {
        return;
    }
    using Event = WebKitModule::LoadEvent;
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            // A finish still waiting belongs to the load before, and would otherwise be reported
            // in the middle of this one.
            page->cancelFinish();
            page->client_->pageLoadChanged(Event::started);
            break;
        case WEBKIT_LOAD_REDIRECTED:
            page->client_->pageLoadChanged(Event::redirected);
            break;
        case WEBKIT_LOAD_COMMITTED:
            page->client_->pageLoadChanged(Event::committed);
            break;
        case WEBKIT_LOAD_FINISHED:
            page->scheduleFinish();
            break;
    }
}

// WebKitGTK tells a page's title after its load finished, now and then: the
// owner hears of the finish once the title came, or a second later without one.
void ExtractionPage::scheduleFinish() {
    // Replaces a pending report, so one finish at most is waiting.
    cancelFinish();
    // The source gets its own copy of the link, not the page, and release deletes it when the
    // source is removed or has run.
    auto* link = new std::shared_ptr<Link>(link_);
    const auto report = +[](gpointer data) -> gboolean {
        ExtractionPage* page = (*static_cast<std::shared_ptr<Link>*>(data))->page;
        if (page) {
            // Cleared before the client is called: the source ends by its return value, and the
            // client may start a load or destroy the page, either of which would try to cancel it
            // again. The page isn't touched after the call.
            page->finishSource_ = 0;
            if (page->client_) {
                page->client_->pageLoadChanged(WebKitModule::LoadEvent::finished);
            }
        }
        return G_SOURCE_REMOVE;
    };
    const auto release = [](gpointer data) { delete static_cast<std::shared_ptr<Link>*>(data); };
    // With a title the report still waits for an idle moment, so the client isn't called from
    // within WebKit's own signal.
    if (title().empty()) {
        finishSource_ = g_timeout_add_full(G_PRIORITY_DEFAULT, kTitleWaitMilliseconds, report, link, release);
    } else {
        finishSource_ = g_idle_add_full(G_PRIORITY_DEFAULT, report, link, release);
    }
}

void ExtractionPage::cancelFinish() {
    // g_source_remove must be given a live source, hence the zero that marks none. It also runs
    // release, which frees the link copy.
    if (finishSource_) {
        g_source_remove(finishSource_);
        finishSource_ = 0;
    }
}

void ExtractionPage::onTitleChanged(WebKitWebView*, GParamSpec*, gpointer data) {
    auto* page = static_cast<ExtractionPage*>(data);
    // Moves a waiting finish forward: if the title comes 300 ms after the load ended, the report
    // goes out at the next idle moment, not at the end of the wait. Without a waiting finish a
    // title change is ignored.
    if (page->finishSource_ && !page->title().empty()) {
        page->scheduleFinish();
    }
}

gboolean ExtractionPage::onLoadFailed(WebKitWebView*, WebKitLoadEvent event, const char* uri, GError* error,
                                      gpointer data) {
    auto* page = static_cast<ExtractionPage*>(data);
    // Failures before the commit stay WebKit's (its error page).
    if (page->client_ && event == WEBKIT_LOAD_COMMITTED) {
        // A load stopped on purpose comes as an error too, so the client is told which it was.
        const bool cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
        page->client_->pageLoadFailed(text(uri), error ? text(error->message) : std::string(), cancelled);
    }
    return FALSE;
}

void ExtractionPage::onURIChanged(WebKitWebView*, GParamSpec*, gpointer data) {
    auto* page = static_cast<ExtractionPage*>(data);
    if (page->client_) {
        page->client_->pageURIChanged();
    }
}

// Each resource gets a Watch with the request as it was at the start, kept until its handler is
// disconnected. The client hears of a resource when its response arrives, not when the load
// starts.
void ExtractionPage::onResourceLoadStarted(WebKitWebView* view, WebKitWebResource* resource,
                                           WebKitURIRequest* request, gpointer data) {
    auto* page = static_cast<ExtractionPage*>(data);
    struct Watch {
        std::shared_ptr<Link> link;
        WebKitModule::ResourceLoad load;
        bool reported = false;
    };
    auto* watch =
        new Watch{page->link_, {requestOf(request), webkit_web_view_get_main_resource(view) == resource}};
    g_signal_connect_data(
        resource, "notify::response", G_CALLBACK(+[](WebKitWebResource* res, GParamSpec*, gpointer data) {
            auto* watch = static_cast<Watch*>(data);
            WebKitURIResponse* response = webkit_web_resource_get_response(res);
            ExtractionPage* page = watch->link->page;
            // The property may be notified while still null, after the page is gone or more than
            // once; just the first real response is passed on.
            if (!response || !page || watch->reported) {
                return;
            }
            // Set even without a client, so a client added later isn't given an old response.
            watch->reported = true;
            if (page->client_) {
                page->client_->pageResourceDidReceiveResponse(watch->load, responseOf(response));
            }
        }),
        watch, [](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, GConnectFlags(0));
}

// WebKit puts the new window into the returned widget, which has to be a view related to this one;
// null means no window is opened.
GtkWidget* ExtractionPage::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* page = static_cast<ExtractionPage*>(data);
    if (!page->client_) {
        return nullptr;
    }
    return page->client_->pageCreateRelatedView(actionOf(action, true));
}

void ExtractionPage::onReadyToShow(WebKitWebView*, gpointer data) {
    auto* page = static_cast<ExtractionPage*>(data);
    if (page->client_) {
        page->client_->pageReadyToShow();
    }
}

void ExtractionPage::onClose(WebKitWebView*, gpointer data) {
    auto* page = static_cast<ExtractionPage*>(data);
    if (page->client_) {
        // The client may destroy the page.
        page->client_->pageClose();
    }
}

// Alerts, confirms and prompts go to the client. Another type, or a page without a client, returns
// FALSE and is left to WebKit's own handling.
gboolean ExtractionPage::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* page = static_cast<ExtractionPage*>(data);
    WebKitModule::ScriptDialog asked;
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            asked.kind = WebKitModule::ScriptDialog::Kind::alert;
            break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            asked.kind = WebKitModule::ScriptDialog::Kind::confirm;
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT:
            asked.kind = WebKitModule::ScriptDialog::Kind::prompt;
            if (const char* text = webkit_script_dialog_prompt_get_default_text(dialog)) {
                asked.defaultText = text;
            }
            break;
        default:
            return FALSE;
    }
    if (!page->client_) {
        return FALSE;
    }
    if (const char* message = webkit_script_dialog_get_message(dialog)) {
        asked.message = message;
    }
    // The page's script waits until the dialog is closed.
    webkit_script_dialog_ref(dialog);
    const WebKitModule::ScriptDialog::Kind kind = asked.kind;
    // The deleter closes the dialog when the last copy of the answer callback goes. So the script
    // also resumes if the client drops the callback without an answer.
    auto held = std::shared_ptr<WebKitScriptDialog>(dialog, [](WebKitScriptDialog* d) {
        webkit_script_dialog_close(d);
        webkit_script_dialog_unref(d);
    });
    // Records the answer only; closing is left to held. An alert has nothing to record.
    page->client_->pageScriptDialog(asked, [held, kind](WebKitModule::ScriptDialogAnswer answer) {
        if (kind == WebKitModule::ScriptDialog::Kind::confirm) {
            webkit_script_dialog_confirm_set_confirmed(held.get(), answer.accepted);
        } else if (kind == WebKitModule::ScriptDialog::Kind::prompt) {
            // No text set answers null, as a cancelled prompt does.
            if (answer.accepted && answer.text) {
                webkit_script_dialog_prompt_set_text(held.get(), answer.text->c_str());
            }
        }
    });
    return TRUE;
}

// True means the request is dealt with, which holds for a proxy request on both paths below; false
// is for a site's log-in, left to the caller.
bool ExtractionPage::answerProxy(WebKitAuthenticationRequest* request) {
    if (!webkit_authentication_request_is_for_proxy(request)) {
        return false;
    }
    // Two missing log-ins are equal, a missing and a present one aren't. permanent is left out,
    // since it doesn't change what the proxy is sent.
    const auto same = [](const std::optional<WebKitModule::Credential>& a,
                         const std::optional<WebKitModule::Credential>& b) {
        return a.has_value() == b.has_value() && (!a || (a->user == b->user && a->password == b->password));
    };
    // The log-in state is held through a shared pointer, so pages given the same one also share
    // what was last answered. The pointer must not be null.
    ProxyLogIn& logIn = *proxyLogIn_;
    // The stored log-in goes once: refused, or with none stored, the proxy's
    // refusal shows. The site's log-in alert would offer the proxy's
    // password to whatever page is open, and answering the same again would
    // only be refused again. A refusal of an older log-in (the password
    // changed since) still gets the stored one.
    if (!logIn.stored ||
        (webkit_authentication_request_is_retry(request) && same(logIn.answered, logIn.stored))) {
        webkit_authentication_request_authenticate(request, nullptr);
        return true;
    }
    // Remembered for the retry check. With A stored, the first request is answered A and a retry
    // gets none; if B is stored in between, A and B differ and the retry gets B.
    logIn.answered = logIn.stored;
    WebKitCredential* made = webkit_credential_new(logIn.stored->user.c_str(), logIn.stored->password.c_str(),
                                                   WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    webkit_authentication_request_authenticate(request, made);
    webkit_credential_free(made);
    return true;
}

gboolean ExtractionPage::onAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
    auto* page = static_cast<ExtractionPage*>(data);
    // Proxy requests are settled first, with or without a client, and don't reach
    // pageAuthenticate.
    if (page->answerProxy(request)) {
        return TRUE;
    }
    if (!page->client_) {
        return FALSE;
    }
    WebKitModule::AuthenticationRequest asked;
    switch (webkit_authentication_request_get_scheme(request)) {
        case WEBKIT_AUTHENTICATION_SCHEME_DEFAULT:
            asked.scheme = WebKitModule::AuthenticationRequest::Scheme::defaultScheme;
            break;
        case WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC:
            asked.scheme = WebKitModule::AuthenticationRequest::Scheme::basic;
            break;
        case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST:
            asked.scheme = WebKitModule::AuthenticationRequest::Scheme::digest;
            break;
        default:
            asked.scheme = WebKitModule::AuthenticationRequest::Scheme::other;
            break;
    }
    if (const char* host = webkit_authentication_request_get_host(request)) {
        asked.host = host;
    }
    if (const char* realm = webkit_authentication_request_get_realm(request)) {
        asked.realm = realm;
    }
    // The reference lets the client answer after this handler has returned; the deleter drops it
    // with the last copy of the callback.
    g_object_ref(request);
    auto held = std::shared_ptr<WebKitAuthenticationRequest>(
        request, [](WebKitAuthenticationRequest* r) { g_object_unref(r); });
    // Shared by the copies of the callback, so that the request is answered once however many of
    // them are called.
    auto answered = std::make_shared<bool>(false);
    const bool handled = page->client_->pageAuthenticate(
        asked, [held, answered](std::optional<WebKitModule::Credential> credential) {
            if (*answered) {
                return;
            }
            *answered = true;
            if (!credential) {
                // Without credentials the server's own refusal shows, where
                // cancelling would leave the page on its last one.
                webkit_authentication_request_authenticate(held.get(), nullptr);
                return;
            }
            WebKitCredential* made =
                webkit_credential_new(credential->user.c_str(), credential->password.c_str(),
                                      credential->permanent ? WEBKIT_CREDENTIAL_PERSISTENCE_PERMANENT
                                                            : WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
            webkit_authentication_request_authenticate(held.get(), made);
            webkit_credential_free(made);
        });
    // FALSE from a client that declines brings up WebKit's own log-in.
    return handled ? TRUE : FALSE;
}

}  // namespace webkitmodule
