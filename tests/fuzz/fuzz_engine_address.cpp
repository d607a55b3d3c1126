// The engine address check and the engine URL made from an accepted address.
#include "engine_address.h"
#include "fuzz_check.h"
#include "web_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessarine;
    std::string_view text = fuzz::as_text(data, size);
    if (!is_valid_engine_url(text)) {
        return 0;
    }
    FUZZ_CHECK(text.starts_with("http://127.0.0.1:"));
    std::optional<EngineUrl> url = EngineUrl::parse(text);
    if (!url) {
        return 0;
    }
    const std::string origin = url->origin();
    const std::string serialized = url->serialize();
    FUZZ_CHECK(origin.starts_with("http://127.0.0.1"));
    FUZZ_CHECK(serialized.starts_with(origin + "/?key="));
    FUZZ_CHECK(serialized.substr(serialized.size() - 48) == text.substr(text.size() - 48));
    // The window loads this form; the navigation policy must see it unchanged.
    FUZZ_CHECK(normalize_web_url(serialized) == serialized);
    return 0;
}
