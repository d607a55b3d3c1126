/*
 * Assembles one JSON object by appending text, member by member.
 */
#include "window_loaded_record.h"

#include "export_download.h"

namespace tessarine {

std::string window_loaded_record(std::string_view engine_origin, std::uint64_t pid) {
    std::string record = R"({"event":"window-loaded","origin":)";
    // Falls back to an empty string literal, so the object stays well-formed.
    record += json_string(engine_origin).value_or("\"\"");
    record += R"(,"pid":)";
    record += std::to_string(pid);
    record += '}';
    return record;
}

}  // namespace tessarine
