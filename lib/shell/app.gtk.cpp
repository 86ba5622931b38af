#include "shell/app.hpp"
#include "gobject.gtk.hpp"

#include <base/runtime.hpp>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <utility>

namespace shell {

Builder& Builder::plugin(Plugin p) {
    plugins.push_back(std::move(p));
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler h) {
    handler = std::move(h);
    return *this;
}

namespace {

// Set only while the event loop runs, so request_exit() from a late thread does nothing.
std::atomic<bool> loop_running{false};

constexpr std::string_view FOREIGN_CALL = "command calls are accepted only from the application page";

// A message does not say which frame sent it, so the app origin's main frame signs its calls: this script,
// injected there only and before any page script, wraps the handler's postMessage to send [key, message].
// The key is made anew for every run and no other frame can read it (other origins cannot reach the main
// frame's objects), so a message without it comes from elsewhere and is refused.
constexpr const char* SIGNING_SCRIPT = R"js((function () {
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vrk;
  if (!h || window.top !== window) return;
  var post = h.postMessage;
  var key = '@KEY@';
  Object.defineProperty(h, 'postMessage', {
    value: function (message) { return post.call(h, [key, message]); },
    writable: false, configurable: false, enumerable: false
  });
  // WebKit hands out a fresh handler object (without the signing wrapper) once nothing refers to this
  // one and it has been collected: the page keeps it, under a name no other script knows.
  Object.defineProperty(window, Symbol(), {value: h});
})();)js";

std::string random_key() {
    std::random_device random;
    std::string key;
    static constexpr char HEX[] = "0123456789abcdef";
    for (int i = 0; i < 64; ++i)
        key.push_back(HEX[random() % 16]);
    return key;
}

void on_main_thread(std::move_only_function<void()> fn) {
    using Fn = std::move_only_function<void()>;
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<Fn*>(p))();
            return G_SOURCE_REMOVE;
        },
        new Fn(std::move(fn)), [](gpointer p) { delete static_cast<Fn*>(p); });
}

// One page call waiting for its answer. Its WebKit references are released on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;

    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        auto* r = std::exchange(reply, nullptr);
        auto* c = std::exchange(js, nullptr);
        on_main_thread([r, c] {
            webkit_script_message_reply_unref(r);
            g_object_unref(c);
        });
    }
};

void settle(PendingReply& p, const app::Answer& a) {
    if (a.ok) {
        gtk::GObjectPtr<JSCValue> value(jsc_value_new_from_json(p.js, a.text.c_str()));
        if (value) {
            webkit_script_message_reply_return_value(p.reply, value.get());
            return;
        }
        webkit_script_message_reply_return_error_message(p.reply, "the answer is not valid JSON");
        return;
    }
    webkit_script_message_reply_return_error_message(p.reply, a.text.c_str());
}

// A Reply whose answer travels to the main thread before it touches WebKit.
app::Reply page_reply(std::shared_ptr<PendingReply> pending) {
    return app::Reply([pending = std::move(pending)](app::Answer a) mutable {
        on_main_thread([pending = std::move(pending), a = std::move(a)] { settle(*pending, a); });
    });
}

bool is_app_uri(std::string_view uri) {
    return uri.starts_with(std::string(APP_ORIGIN) + "/") || uri == APP_ORIGIN;
}

struct App;

struct Window {
    App* app = nullptr;
    const WindowConfig* config = nullptr;
    GtkWidget* widget = nullptr;
    WebKitWebView* view = nullptr;
};

struct App {
    Builder& builder;
    Context context;
    base::Runtime runtime;
    gtk::GObjectPtr<WebKitWebContext> web_context;
    gtk::GObjectPtr<WebKitUserContentManager> content;
    std::vector<std::unique_ptr<Window>> windows;
    size_t open_windows = 0;
    std::string signing_key = random_key();

    App(Builder& b, Context c) : builder(b), context(std::move(c)), runtime(b.worker_threads) {}

    const Window* main_window() const { return windows.empty() ? nullptr : windows.front().get(); }
};

// ---- app:// scheme ------------------------------------------------------------------------------------

void finish_with(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
                 const std::string& type) {
    auto* text = new std::string(std::move(body));
    const auto size = static_cast<gint64>(text->size());
    GBytes* bytes = g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text);
    gtk::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    gtk::GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_status(response.get(), status, reason);
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<App*>(data);
    std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    std::string_view origin = std::string_view(APP_ORIGIN);
    if (!is_app_uri(uri)) {
        finish_with(request, 404, "Not Found", "not found", "text/plain");
        return;
    }
    auto served = serve_asset(app->context.assets, uri.substr(origin.size()));
    if (!served) {
        finish_with(request, 404, "Not Found", "not found", "text/plain");
        return;
    }
    finish_with(request, 200, "OK", std::move(served->body), served->content_type);
}

// ---- links --------------------------------------------------------------------------------------------

bool external_scheme(std::string_view uri) {
    for (std::string_view s : {"http:", "https:", "mailto:", "tel:"}) {
        if (uri.size() >= s.size() && g_ascii_strncasecmp(uri.data(), s.data(), s.size()) == 0)
            return true;
    }
    return false;
}

void open_external(App* app, std::string_view uri) {
    auto scope = app->context.permissions.grant.global_scopes.find("opener");
    if (!external_scheme(uri) || scope == app->context.permissions.grant.global_scopes.end() ||
        !url_in_scope(scope->second, uri)) {
        return;
    }
    (void)open_with_default_handler(std::string(uri));  // the desktop shows its own failure notice
}

bool user_initiated(WebKitNavigationAction* action) {
    return webkit_navigation_action_is_user_gesture(action) ||
           webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* app = static_cast<App*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Frames stay on the app origin (about:blank and srcdoc frames inherit it); nothing else loads.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (is_app_uri(uri) || uri == "about:blank" || uri == "about:srcdoc")) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    if (user_initiated(action)) {
        open_external(app, uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (user_initiated(action)) {
        open_external(static_cast<App*>(data), uri);
    }
    return nullptr;  // no second window
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
    webkit_web_view_reload(view);
}

// ---- the bridge ---------------------------------------------------------------------------------------

PluginResult core_command(App* app, std::string_view plugin, std::string_view command) {
    const Window* w = app->main_window();
    if (plugin == "app") {
        const Identity& id = app->context.config.identity;
        if (command == "name")
            return base::json::Writer(id.product_name);
        if (command == "version")
            return base::json::Writer(id.version);
        if (command == "identifier")
            return base::json::Writer(id.identifier);
    }
    if (plugin == "window" && w && w->widget) {
        if (command == "title") {
            const char* t = gtk_window_get_title(GTK_WINDOW(w->widget));
            return base::json::Writer(t ? t : "");
        }
        int scale = gtk_widget_get_scale_factor(w->widget);
        if (command == "scale_factor")
            return base::json::Writer(scale);
        if (command == "inner_size") {
            base::json::Writer size = base::json::Writer::object();
            size["width"] = gtk_widget_get_allocated_width(GTK_WIDGET(w->view)) * scale;
            size["height"] = gtk_widget_get_allocated_height(GTK_WIDGET(w->view)) * scale;
            return size;
        }
    }
    return std::nullopt;
}

app::Answer plugin_call(App* app, const std::string& key, const nlohmann::json& args) {
    if (auto allowed = check_plugin_call(app->context.permissions.grant, key, {"main", true}); !allowed) {
        return app::error_answer(allowed.error());
    }
    std::string_view rest = std::string_view(key).substr(PLUGIN_PREFIX.size());
    size_t bar = rest.find('|');
    std::string_view plugin = rest.substr(0, bar);
    std::string_view command = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    PluginResult result = core_command(app, plugin, command);
    for (const auto& p : app->builder.plugins) {
        if (!result && p.name == plugin && p.command) {
            auto scope = app->context.permissions.grant.global_scopes.find(p.name);
            const UrlScope* s =
                scope == app->context.permissions.grant.global_scopes.end() ? nullptr : &scope->second;
            result = p.command(PluginCall{command, args, s});
        }
    }
    if (!result) {
        return app::error_answer("command " + key + " not found");
    }
    return *result ? app::value_answer(**result) : app::error_answer(result->error());
}

// Whether the message is [key, text] with this run's key, i.e. sent through the app main frame's wrapper.
bool signed_by_app(App* app, JSCValue* value) {
    if (!jsc_value_is_array(value))
        return false;
    gtk::GObjectPtr<JSCValue> key(jsc_value_object_get_property_at_index(value, 0));
    if (!jsc_value_is_string(key.get()))
        return false;
    gtk::CharPtr text(jsc_value_to_string(key.get()));
    return text && app->signing_key == text.get();
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* app = static_cast<App*>(data);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    app::Reply answer = page_reply(pending);
    pending.reset();

    const Window* w = app->main_window();
    const char* page = w && w->view ? webkit_web_view_get_uri(w->view) : nullptr;
    if (!page || !is_app_uri(page) || !signed_by_app(app, value)) {
        answer.send(app::error_answer(std::string(FOREIGN_CALL)));
        return TRUE;
    }
    gtk::GObjectPtr<JSCValue> text(jsc_value_object_get_property_at_index(value, 1));
    nlohmann::json message;
    if (jsc_value_is_string(text.get())) {
        gtk::CharPtr chars(jsc_value_to_string(text.get()));
        message = nlohmann::json::parse(chars.get(), nullptr, /*allow_exceptions=*/false);
    }
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        answer.send(app::error_answer("invalid command call: expected the JSON text of {cmd, args}"));
        return TRUE;
    }
    std::string name = message["cmd"].get<std::string>();
    nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
    if (is_plugin_command(name)) {
        answer.send(plugin_call(app, name, args));
        return TRUE;
    }
    app::Call call{name, std::move(args), std::move(answer), base::executor_of(app->runtime)};
    if (!app->builder.handler(call)) {
        call.reply.send(app::error_answer("command " + name + " not found"));
    }
    return TRUE;
}

// ---- windows ------------------------------------------------------------------------------------------

// Scripts for the app origin's main frame only, run before the page's own.
void add_user_script(WebKitUserContentManager* content, const std::string& source) {
    static const char* const APP_PAGES[] = {"app://localhost/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, APP_PAGES, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->widget = nullptr;
    w->view = nullptr;
    // The application ends with its main window.
    if (--w->app->open_windows == 0 || w == w->app->main_window()) {
        gtk_main_quit();
    }
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (w->widget)
        gtk_widget_destroy(w->widget);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    const Window* w = static_cast<App*>(data)->main_window();
    return w ? w->view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info,
                                     static_cast<App*>(data)->context.config.identity.product_name.c_str());
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

void open_window(App& app, const WindowConfig& config) {
    auto w = std::make_unique<Window>();
    w->app = &app;
    w->config = &config;
    w->view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context.get(), "user-content-manager", app.content.get(),
        "is-controlled-by-automation", app.builder.automation ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings, FALSE);

    w->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(w->widget);
    gtk_window_set_title(win, config.title.c_str());
    gtk_window_set_default_size(win, static_cast<int>(config.width), static_cast<int>(config.height));
    gtk_window_set_resizable(win, config.resizable);
    gtk_window_set_decorated(win, config.decorations);
    gtk_window_set_deletable(win, config.closable);
    gtk_window_set_keep_above(win, config.always_on_top);
    gtk_window_set_skip_taskbar_hint(win, config.skip_taskbar);
    gtk_window_set_accept_focus(win, config.focus);
    if (config.center)
        gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    const Icon& icon = app.context.default_window_icon;
    if (icon.width > 0 && icon.rgba.size() >= static_cast<size_t>(icon.width * icon.height * 4)) {
        gtk::GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE,
                                                                   8, icon.width, icon.height, icon.width * 4,
                                                                   nullptr, nullptr));
        gtk_window_set_icon(win, pixbuf.get());
    }
    gtk_container_add(GTK_CONTAINER(w->widget), GTK_WIDGET(w->view));

    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
    g_signal_connect(w->view, "create", G_CALLBACK(on_create), &app);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
    g_signal_connect(w->widget, "destroy", G_CALLBACK(on_window_destroy), w.get());
    if (app.builder.automation) {
        g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w.get());
    }

    // The window's start page "index.html" is the root of the app origin.
    std::string start = std::string(APP_ORIGIN) + "/";
    if (config.url != "index.html" && !config.url.empty()) {
        start += config.url.front() == '/' ? config.url.substr(1) : config.url;
    }
    webkit_web_view_load_uri(w->view, start.c_str());
    if (config.maximized)
        gtk_window_maximize(win);
    if (config.fullscreen)
        gtk_window_fullscreen(win);
    if (config.visible)
        gtk_widget_show_all(w->widget);
    ++app.open_windows;
    app.windows.push_back(std::move(w));
}

}  // namespace

void request_exit() {
    on_main_thread([] {
        if (loop_running.load())
            gtk_main_quit();
    });
}

std::expected<void, std::string> Builder::run(Context context) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected(std::string("cannot open the display"));
    }
    if (context.config.windows.empty()) {
        return std::unexpected(std::string("the configuration lists no window"));
    }
    App app(*this, std::move(context));
    asset_setup(app.context.assets);

    // Ephemeral: the program keeps no state on disk; the session lives in the process only.
    app.web_context.reset(webkit_web_context_new_ephemeral());
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.web_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
    webkit_web_context_register_uri_scheme(app.web_context.get(), "app", on_app_scheme, &app, nullptr);
    if (automation) {
        webkit_web_context_set_automation_allowed(app.web_context.get(), TRUE);
        g_signal_connect(app.web_context.get(), "automation-started", G_CALLBACK(on_automation_started),
                         &app);
    }

    app.content.reset(webkit_user_content_manager_new());
    std::string signing = SIGNING_SCRIPT;
    signing.replace(signing.find("@KEY@"), 5, app.signing_key);
    add_user_script(app.content.get(), signing);
    for (const auto& p : plugins) {
        if (!p.init_script.empty())
            add_user_script(app.content.get(), p.init_script);
    }
    for (const auto& s : app.context.plugin_global_scripts) {
        add_user_script(app.content.get(), s);
    }
    std::string signal = "script-message-with-reply-received::" + std::string(BRIDGE_HANDLER);
    g_signal_connect(app.content.get(), signal.c_str(), G_CALLBACK(on_script_message), &app);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            app.content.get(), std::string(BRIDGE_HANDLER).c_str(), nullptr)) {
        return std::unexpected(std::string("cannot register the command bridge"));
    }

    for (const auto& w : app.context.config.windows) {
        if (w.create)
            open_window(app, w);
    }
    loop_running = true;
    gtk_main();
    loop_running = false;

    for (auto& w : app.windows) {
        if (w->widget) {
            g_signal_handlers_disconnect_by_data(w->widget, w.get());
            gtk_widget_destroy(w->widget);
        }
    }
    // Tasks still running are dropped: nobody is left to see their answers.
    app.runtime.io.stop();
    return {};
}

}  // namespace shell
