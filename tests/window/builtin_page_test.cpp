// The application's own content as a real web view receives it: the bootstrap page for every path,
// byte for byte, with the content-security policy that keeps any script from running.
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "app_configuration.h"
#include "builtin_scheme.h"
#include "gobject_ptr.h"

namespace tessarine {
namespace {

struct Served {
    bool loaded = false;
    std::string mime_type;
    std::optional<std::string> policy;  // as the page's own violation report names it
    std::string body;
    bool inline_script_ran = true;
};

// Runs the default main loop until `done` is set or a generous deadline passes.
template <class Done>
bool spin_until(Done done) {
    bool timed_out = false;
    guint timer = g_timeout_add_seconds(
        30, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &timed_out);
    while (!done() && !timed_out) {
        g_main_context_iteration(nullptr, TRUE);
    }
    if (!timed_out) {
        g_source_remove(timer);
    }
    return !timed_out;
}

// The result of a script in the page, as text; nothing when it failed.
std::optional<std::string> evaluate(WebKitWebView* view, const char* script) {
    struct Request {
        bool done = false;
        std::optional<std::string> text;
    } request;
    webkit_web_view_evaluate_javascript(
        view, script, -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer user) {
            auto* pending = static_cast<Request*>(user);
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (value != nullptr) {
                gchar* text = jsc_value_to_string(value);
                pending->text = text;
                g_free(text);
                g_object_unref(value);
            }
            pending->done = true;
        },
        &request);
    spin_until([&] { return request.done; });
    return request.text;
}

Served load_builtin(const std::string& uri) {
    Served served;
    GObjectPtr<WebKitWebContext> context = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    register_builtin_scheme(context.get(), app_configuration());
    GObjectPtr<WebKitWebView> view =
        GObjectPtr<WebKitWebView>::retain(WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context.get())));
    g_object_ref_sink(view.get());
    g_object_unref(view.get());  // retain + sink leave one reference too many

    bool finished = false;
    g_signal_connect(view.get(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                         if (event == WEBKIT_LOAD_FINISHED) {
                             *static_cast<bool*>(flag) = true;
                         }
                     }),
                     &finished);
    webkit_web_view_load_uri(view.get(), uri.c_str());
    if (!spin_until([&] { return finished; })) {
        return served;
    }
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view.get());
    WebKitURIResponse* response = resource != nullptr ? webkit_web_resource_get_response(resource) : nullptr;
    if (response == nullptr) {
        return served;
    }
    served.loaded = true;
    served.mime_type = webkit_uri_response_get_mime_type(response);

    struct DataRequest {
        bool done = false;
        std::string* body;
    } data{false, &served.body};
    webkit_web_resource_get_data(
        resource, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer user) {
            auto* request = static_cast<DataRequest*>(user);
            gsize length = 0;
            guchar* bytes = webkit_web_resource_get_data_finish(WEBKIT_WEB_RESOURCE(source), result, &length, nullptr);
            if (bytes != nullptr) {
                request->body->assign(reinterpret_cast<const char*>(bytes), length);
                g_free(bytes);
            }
            request->done = true;
        },
        &data);
    spin_until([&] { return data.done; });

    // Scripts evaluated by the host still run; a script element the page would add must not, and the
    // violation report names the policy the page was served with.
    evaluate(view.get(),
             "window.violated = ''; document.addEventListener('securitypolicyviolation',"
             " e => { window.violated = e.originalPolicy; });"
             "window.ran = false; const s = document.createElement('script'); s.textContent = 'window.ran = true';"
             "document.body.appendChild(s); window.ran;");
    std::string violated;
    const auto deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    while (violated.empty() && g_get_monotonic_time() < deadline) {
        violated = evaluate(view.get(), "window.violated").value_or("");
    }
    if (!violated.empty()) {
        served.policy = violated;
    }
    served.inline_script_ran = evaluate(view.get(), "window.ran") == "true";
    return served;
}

std::string bootstrap_file() {
    std::ifstream file(TESSARINE_BOOTSTRAP_PAGE, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class BuiltinPage : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
};

TEST_P(BuiltinPage, EveryPathServesTheBootstrapPageUnderThePolicy) {
    Served served = load_builtin(GetParam());
    ASSERT_TRUE(served.loaded);
    EXPECT_EQ(served.mime_type, "text/html");
    EXPECT_EQ(served.policy, std::optional<std::string>(
                                 "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'none'"));
    std::string expected = bootstrap_file();
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(served.body, expected);
    EXPECT_FALSE(served.inline_script_ran);
}

INSTANTIATE_TEST_SUITE_P(Paths, BuiltinPage,
                         ::testing::Values("tessarine://app/", "tessarine://app/index.html",
                                           "tessarine://app/no/such/page.css?x=1#top"));

}  // namespace
}  // namespace tessarine
