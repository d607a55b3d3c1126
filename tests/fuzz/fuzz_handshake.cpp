// The start-up response and the stop event, as lines of the engine's output.
#include "engine_address.h"
#include "engine_handshake.h"
#include "fuzz_check.h"
#include "messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessarine;
    std::string_view line = fuzz::as_text(data, size);
    Result<std::string> response = interpret_startup_response(line);
    const bool stop = is_stop_event(line);
    if (line.find('\0') != std::string_view::npos) {
        FUZZ_CHECK(!stop);
        FUZZ_CHECK(!response.ok() && response.message() == messages::kInvalidStartupResponse);
    }
    if (response.ok()) {
        FUZZ_CHECK(is_valid_engine_url(response.value()));
    }
    FUZZ_CHECK(!(stop && response.ok()));  // "stopped" is never "ready"
    return 0;
}
