#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tessarine {

// A second end of the page's process within this long of the first is taken for a page that cannot be
// shown, rather than bad luck: reloading it again would only go round in circles.
inline constexpr std::chrono::seconds kRepeatedPageFailureWindow{30};

enum class PageRecoveryStep {
    reload_engine_page,  // load the engine's page again
    show_failure_page,   // show page_failure_html, whose Reload button the user may press
};

// What the window does when the process that renders its page ends without being asked to (a crash,
// the out-of-memory killer). The engine is not involved: it goes on running throughout.
class PageRecovery {
  public:
    [[nodiscard]] PageRecoveryStep on_page_process_ended(std::chrono::steady_clock::time_point now);

  private:
    std::optional<std::chrono::steady_clock::time_point> last_end_;
};

// The page to load again: the engine page that was showing, or else the engine's start page.
[[nodiscard]] std::string page_to_reload(const std::string& engine_origin, const std::string& current_url,
                                         const std::string& start_url);

// The shell's own page shown after a repeated failure: a plain message and a Reload button that loads
// `reload_url` (an engine URL, so the navigation policy lets it through). It needs no script.
[[nodiscard]] std::string page_failure_html(const std::string& reload_url);

}  // namespace tessarine
