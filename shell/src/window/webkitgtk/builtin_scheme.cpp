/*
 * Answers web view requests for the built-in scheme from assets held in memory. Registration hands
 * WebKit a callback together with a pointer to the configuration, and WebKit passes that pointer
 * back with each request. The callback looks up the path, then finishes the request with either a
 * not-found error or a response carrying the bytes, their MIME type and the policy header.
 */
#include "builtin_scheme.h"

#include <libsoup/soup.h>

#include <optional>
#include <string>

#include "gobject_ptr.h"

namespace tessarine {

namespace {

// Serves the application's own content with its content-security policy, for every path.
void serve_builtin_content(WebKitURISchemeRequest* request, gpointer configuration) {
    const auto* config = static_cast<const AppConfiguration*>(configuration);
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    std::optional<BuiltinAsset> asset = find_builtin_asset(path != nullptr ? path : "");
    if (!asset) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
        webkit_uri_scheme_request_finish_error(request, error);
        // Finishing with an error leaves ownership of it here, so it is freed on this path.
        g_error_free(error);
        return;
    }
    // The stream reads the asset's bytes in place, and the null destroy function means it never
    // frees them.
    GObjectPtr<GInputStream> stream = GObjectPtr<GInputStream>::adopt(
        g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr));
    // The response holds its own reference to the stream, so both local owners can drop theirs on
    // return.
    GObjectPtr<WebKitURISchemeResponse> response = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(asset->bytes.size())));
    std::string content_type = std::string(asset->mime_type);
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    std::string policy(config->content_security_policy);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_builtin_scheme(WebKitWebContext* context, const AppConfiguration& configuration) {
    webkit_web_context_register_uri_scheme(context, kBuiltinScheme, serve_builtin_content,
                                           const_cast<AppConfiguration*>(&configuration),  // NOLINT: read only
                                           nullptr);
}

}  // namespace tessarine
