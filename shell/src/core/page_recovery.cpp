/*
 * Decides what follows when the process behind a page ends, and supplies the URL or the HTML for
 * that step. The decision depends on the time since the previous end, which is the one thing
 * remembered between calls.
 */
#include "page_recovery.h"

#include "navigation_policy.h"

namespace tessarine {

PageRecoveryStep PageRecovery::on_page_process_ended(std::chrono::steady_clock::time_point now) {
    // The first end has no predecessor and so leads to a reload. The comparison is strict: an end
    // exactly 30 seconds after the last one is not a repeat.
    const bool repeated = last_end_ && now - *last_end_ < kRepeatedPageFailureWindow;
    // Stored after a repeat too, so the window moves along: ends at 0, 20 and 40 seconds give a
    // reload, then the failure page twice.
    last_end_ = now;
    return repeated ? PageRecoveryStep::show_failure_page : PageRecoveryStep::reload_engine_page;
}

std::string page_to_reload(const std::string& engine_origin, const std::string& current_url,
                           const std::string& start_url) {
    return is_engine_url(engine_origin, current_url) ? current_url : start_url;
}

namespace {

// Works character by character on the input, so the "&" of an entity just written is not escaped
// again.
std::string escape_html(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace

// The URL lands in a double-quoted attribute, hence the escaping: "?a=1&b=2" is written
// "?a=1&amp;b=2", which the browser reads back as the original.
std::string page_failure_html(const std::string& reload_url) {
    // The bootstrap page's colours; the button sits at a fixed place, so that it is found without a
    // script (and the end-to-end tests can press it).
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Tessarine</title></head>"
           "<body style=\"background:#101621;color:#f3c56a;font:18px system-ui;margin:0;padding:50px\">"
           "<h1>The page stopped working</h1>"
           "<p>The workspace page closed unexpectedly twice in a row. The analysis engine is still running "
           "and your saved analysis is kept.</p>"
           "<a id=\"reload\" href=\"" +
           escape_html(reload_url) +
           "\" style=\"position:absolute;left:50px;top:220px;width:200px;height:56px;line-height:56px;"
           "text-align:center;background:#f3c56a;color:#101621;border-radius:6px;text-decoration:none;"
           "font-weight:bold\">Reload</a></body></html>";
}

}  // namespace tessarine
