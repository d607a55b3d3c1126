#include "engine_handshake.h"

#include <nlohmann/json.hpp>

#include "engine_address.h"
#include "messages.h"

namespace tessarine {

namespace {

using Json = nlohmann::json;

// One JSON value, white space around it allowed, nothing else; discarded when it is not. A NUL byte
// is never JSON text, but the parser stops reading at one, so "{...}\0garbage" would pass as JSON.
Json parse_line(std::string_view line) {
    if (line.find('\0') != std::string_view::npos) {
        return Json(Json::value_t::discarded);
    }
    return Json::parse(line, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/false);
}

// The member's value when the value is an object that has it as a string.
const std::string* string_member(const Json& value, const char* name) {
    if (!value.is_object()) {
        return nullptr;
    }
    auto found = value.find(name);
    if (found == value.end() || !found->is_string()) {
        return nullptr;
    }
    return found->get_ptr<const std::string*>();
}

}  // namespace

Result<std::string> interpret_startup_response(std::string_view line) {
    Json response = parse_line(line);
    if (response.is_discarded()) {
        return Failure{messages::kInvalidStartupResponse};
    }
    const std::string* event = string_member(response, "event");
    if (event == nullptr || *event != "ready") {
        if (const std::string* message = string_member(response, "message")) {
            return Failure{*message};
        }
        return Failure{messages::kEngineFailedToStart};
    }
    const std::string* url = string_member(response, "url");
    std::string address = url != nullptr ? *url : std::string();
    if (!is_valid_engine_url(address)) {
        return Failure{messages::kInvalidLocalAddress};
    }
    return address;
}

Result<std::string> await_engine_ready(LineReceiver& lines, std::chrono::steady_clock::time_point deadline,
                                       const FirstLineWait& wait) {
    LineReceiver::Received first = wait ? wait(lines, deadline) : lines.receive_until(deadline);
    if (first.status != LineReceiver::Status::line) {
        return Failure{messages::kEngineDidNotStart};
    }
    return interpret_startup_response(first.line);
}

bool is_stop_event(std::string_view line) {
    Json value = parse_line(line);
    if (value.is_discarded()) {
        return false;
    }
    const std::string* event = string_member(value, "event");
    return event != nullptr && *event == "stopped";
}

}  // namespace tessarine
