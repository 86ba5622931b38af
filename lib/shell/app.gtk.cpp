#include "shell/app.hpp"
#include "gobject.gtk.hpp"
#include "shell/bridge.hpp"

#include <base/json.hpp>
#include <base/runtime.hpp>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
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

constexpr const char* BRIDGE_WORLD = "vrk-bridge";

// The page never sees the handler: it is registered in a script world of its own, which only the app
// origin's main frame gets (the scripts below are injected there only) and which no page script can enter.
// The page asks that world with window.postMessage({vrk_call: TEXT}, origin, [port]); the relay takes a
// message only when its source is that same main frame (not a child, not another window) and its origin
// the app origin, hands TEXT to the handler and answers on the port with {ok: true, value} or
// {ok: false, error: TEXT}. A TEXT that is no string or longer than MAX_CALL_BYTES in UTF-8 is refused
// there, so it never leaves the web process. Every built-in it uses is taken before any page script runs.
constexpr const char* RELAY_SCRIPT = R"js((function () {
  'use strict';
  var handler = window.webkit.messageHandlers.vrk;
  var bind = Function.prototype.bind, call = Function.prototype.call;
  var uncurry = function (f) { return bind.call(call, f); };
  var getter = function (proto, name) { return uncurry(Object.getOwnPropertyDescriptor(proto, name).get); };
  var post = uncurry(handler.postMessage);
  var then = uncurry(Promise.prototype.then);
  var portPost = uncurry(MessagePort.prototype.postMessage), portClose = uncurry(MessagePort.prototype.close);
  var listen = uncurry(EventTarget.prototype.addEventListener);
  var hasOwn = uncurry(Object.prototype.hasOwnProperty);
  var source = getter(MessageEvent.prototype, 'source');
  var origin = getter(MessageEvent.prototype, 'origin');
  var data = getter(MessageEvent.prototype, 'data');
  var ports = getter(MessageEvent.prototype, 'ports');
  var charCode = uncurry(String.prototype.charCodeAt);
  var toText = String, self = window, APP_ORIGIN = '@ORIGIN@';
  var MAX_BYTES = @MAX_BYTES@, NOT_TEXT = @NOT_TEXT@, TOO_LONG = @TOO_LONG@;
  // Whether the text's UTF-8 form (a lone surrogate as U+FFFD) holds at most MAX_BYTES; counted only when
  // its length alone does not tell.
  var fits = function (text) {
    var units = text.length, bytes = 0;
    if (units > MAX_BYTES) return false;
    if (units * 3 <= MAX_BYTES) return true;
    for (var i = 0; i < units && bytes <= MAX_BYTES; i++) {
      var c = charCode(text, i);
      if (c < 0x80) bytes += 1;
      else if (c < 0x800) bytes += 2;
      else if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && (charCode(text, i + 1) & 0xFC00) === 0xDC00) {
        bytes += 4;
        i++;
      } else bytes += 3;
    }
    return bytes <= MAX_BYTES;
  };
  var answer = function (port, message) {
    try { portPost(port, message); } catch (e) { portPost(port, {ok: false, error: toText(e && e.message)}); }
    portClose(port);
  };
  var failed = function (port) {
    return function (e) {
      answer(port, {ok: false, error: e && typeof e.message === 'string' ? e.message : toText(e)});
    };
  };
  listen(self, 'message', function (event) {
    if (source(event) !== self || origin(event) !== APP_ORIGIN) return;
    var request = data(event), transferred = ports(event);
    if (typeof request !== 'object' || request === null || !hasOwn(request, 'vrk_call')) return;
    if (transferred.length !== 1) return;
    var port = transferred[0], text = request.vrk_call;
    if (typeof text !== 'string') { answer(port, {ok: false, error: NOT_TEXT}); return; }
    if (!fits(text)) { answer(port, {ok: false, error: TOO_LONG}); return; }
    var sent;
    try { sent = post(handler, text); } catch (e) { failed(port)(e); return; }
    then(sent, function (value) { answer(port, {ok: true, value: value}); }, failed(port));
  });
})();)js";

// For the page: a mark that the relay is there, so a page outside the shell can tell at once.
constexpr const char* MARK_SCRIPT = R"js(Object.defineProperty(window, '__VRK_BRIDGE__', {
  value: Object.freeze({version: 1}), writable: false, configurable: false, enumerable: false
});)js";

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

void settle(PendingReply& p, const CallResult& r) {
    if (r.ok) {
        gtk::GObjectPtr<JSCValue> value(jsc_value_new_from_json(p.js, r.text.c_str()));
        if (value) {
            webkit_script_message_reply_return_value(p.reply, value.get());
            return;
        }
        webkit_script_message_reply_return_error_message(p.reply, "the answer is not valid JSON");
        return;
    }
    webkit_script_message_reply_return_error_message(p.reply, r.text.c_str());
}

// A Reply whose result travels to the main thread before it touches WebKit.
Reply page_reply(std::shared_ptr<PendingReply> pending) {
    return Reply([pending = std::move(pending)](CallResult r) mutable {
        on_main_thread([pending = std::move(pending), r = std::move(r)] { settle(*pending, r); });
    });
}

bool is_app_uri(std::string_view uri) {
    std::string root(APP_ORIGIN);
    root += '/';
    return uri.starts_with(root) || uri == APP_ORIGIN;
}

struct App;

struct Window {
    App* app = nullptr;
    const WindowConfig* config = nullptr;
    GtkWidget* widget = nullptr;
    WebKitWebView* view = nullptr;
    // One per window, so a call names the window it came from.
    gtk::GObjectPtr<WebKitUserContentManager> content;
};

struct App {
    Builder& builder;
    Context context;
    base::Runtime runtime;
    gtk::GObjectPtr<WebKitWebContext> web_context;
    std::vector<std::unique_ptr<Window>> windows;
    size_t open_windows = 0;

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

PluginResult window_command(const Window& w, std::string_view command) {
    if (!w.widget) {
        return std::nullopt;
    }
    if (command == "title") {
        const char* t = gtk_window_get_title(GTK_WINDOW(w.widget));
        return base::json::Writer(t ? t : "");
    }
    int scale = gtk_widget_get_scale_factor(w.widget);
    if (command == "scale_factor")
        return base::json::Writer(scale);
    if (command == "inner_size") {
        base::json::Writer size = base::json::Writer::object();
        size["width"] = gtk_widget_get_allocated_width(GTK_WIDGET(w.view)) * scale;
        size["height"] = gtk_widget_get_allocated_height(GTK_WIDGET(w.view)) * scale;
        return size;
    }
    return std::nullopt;
}

// The message's text with every byte (a NUL too), or nothing when the message is not a string.
std::optional<std::string> message_text(JSCValue* value) {
    if (!jsc_value_is_string(value))
        return std::nullopt;
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    if (!bytes)
        return std::nullopt;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data ? data : "", data ? size : 0);
    g_bytes_unref(bytes);
    return text;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* w = static_cast<Window*>(data);
    Reply answer = page_reply(std::make_shared<PendingReply>(reply, jsc_value_get_context(value)));
    // Only the relay in this window's main frame can send; the page it runs in must still be the app's.
    const char* page = w->view ? webkit_web_view_get_uri(w->view) : nullptr;
    const CallSource caller{w->config->label, page && is_app_uri(page)};
    App& app = *w->app;
    const Bridge bridge{app.context, app.builder.plugins, app.builder.handler,
                        base::executor_of(app.runtime)};
    handle_message(bridge, caller, message_text(value), std::move(answer),
                   [w](std::string_view command) { return window_command(*w, command); });
    return TRUE;
}

// ---- windows ------------------------------------------------------------------------------------------

// A script for the app origin's main frame only, run before the page's own: in the page's world, or in
// the bridge's world when `world` is given.
void add_user_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
    static const char* const APP_PAGES[] = {"app://localhost/*", nullptr};
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                 APP_PAGES, nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, APP_PAGES, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// Puts `value` in place of `mark` in a script.
void fill(std::string& script, std::string_view mark, std::string_view value) {
    script.replace(script.find(mark), mark.size(), value);
}

// A text as a script's string literal.
std::string script_text(std::string text) {
    return base::json::dump(base::json::Writer(std::move(text)));
}

// The window's own content manager: the relay and the plugins' scripts in the bridge's world, the mark and
// the context's scripts in the page's, and the handler, reachable from the bridge's world only.
std::expected<void, std::string> install_bridge(Window& w) {
    const App& app = *w.app;
    w.content.reset(webkit_user_content_manager_new());
    std::string relay = RELAY_SCRIPT;
    fill(relay, "@ORIGIN@", APP_ORIGIN);
    fill(relay, "@MAX_BYTES@", std::to_string(MAX_CALL_BYTES));
    fill(relay, "@NOT_TEXT@", script_text(std::string(INVALID_CALL) + std::string(NOT_A_CALL)));
    fill(relay, "@TOO_LONG@", script_text(std::string(INVALID_CALL) + std::string(CALL_TOO_LONG)));
    add_user_script(w.content.get(), relay, BRIDGE_WORLD);
    for (const auto& p : app.builder.plugins) {
        if (!p.init_script.empty())
            add_user_script(w.content.get(), p.init_script, BRIDGE_WORLD);
    }
    add_user_script(w.content.get(), MARK_SCRIPT, nullptr);
    for (const auto& s : app.context.plugin_global_scripts) {
        add_user_script(w.content.get(), s, nullptr);
    }
    std::string signal = "script-message-with-reply-received::" + std::string(BRIDGE_HANDLER);
    g_signal_connect(w.content.get(), signal.c_str(), G_CALLBACK(on_script_message), &w);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            w.content.get(), std::string(BRIDGE_HANDLER).c_str(), BRIDGE_WORLD)) {
        return std::unexpected(std::string("cannot register the command bridge"));
    }
    return {};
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

// The toplevel's title, size, decorations and icon as the configuration gives them.
void set_up_gtk_window(GtkWindow* win, const WindowConfig& config, const Icon& icon) {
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
    if (icon.width > 0 && icon.rgba.size() >= static_cast<size_t>(icon.width * icon.height * 4)) {
        gtk::GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE,
                                                                   8, icon.width, icon.height, icon.width * 4,
                                                                   nullptr, nullptr));
        gtk_window_set_icon(win, pixbuf.get());
    }
}

std::expected<void, std::string> open_window(App& app, const WindowConfig& config) {
    auto w = std::make_unique<Window>();
    w->app = &app;
    w->config = &config;
    if (auto bridge = install_bridge(*w); !bridge) {
        return bridge;
    }
    w->view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context.get(), "user-content-manager", w->content.get(),
        "is-controlled-by-automation", app.builder.automation ? TRUE : FALSE, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(w->view);
    webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
    webkit_settings_set_enable_developer_extras(settings, FALSE);

    w->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(w->widget);
    set_up_gtk_window(win, config, app.context.default_window_icon);
    gtk_container_add(GTK_CONTAINER(w->widget), GTK_WIDGET(w->view));

    g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
    g_signal_connect(w->view, "create", G_CALLBACK(on_create), &app);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
    g_signal_connect(w->widget, "destroy", G_CALLBACK(on_window_destroy), w.get());
    if (app.builder.automation) {
        g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w.get());
    }

    // The window's start page "index.html" is the root of the app origin.
    std::string start(APP_ORIGIN);
    start += '/';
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
    return {};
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

    for (const auto& w : app.context.config.windows) {
        if (w.create) {
            if (auto opened = open_window(app, w); !opened)
                return opened;
        }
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
