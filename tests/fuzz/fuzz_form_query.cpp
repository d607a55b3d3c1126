// application/x-www-form-urlencoded parsing and serialisation.
#include "form_urlencoded.h"
#include "fuzz_check.h"
#include "output_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessarine;
    std::string_view query = fuzz::as_text(data, size);
    for (const auto& [name, value] : parse_form_urlencoded(query)) {
        FUZZ_CHECK(is_valid_utf8(name) && is_valid_utf8(value));
        // Serialising a pair and parsing it again gives the same pair.
        auto again = parse_form_urlencoded(form_urlencode(name) + "=" + form_urlencode(value));
        FUZZ_CHECK(again.size() == 1 && again[0].first == name && again[0].second == value);
    }
    FUZZ_CHECK(is_valid_utf8(to_utf8_lossy(percent_decode(query))));
    return 0;
}
