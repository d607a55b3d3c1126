// The export word taken from a download URL, and the file name made from it.
#include "export_download.h"
#include "fuzz_check.h"
#include "navigation_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tessarine;
    static const std::string origin = "http://127.0.0.1:4000";
    std::string_view url = fuzz::as_text(data, size);
    std::optional<std::string> word = export_word_for(origin, url);
    if (!word) {
        return 0;
    }
    FUZZ_CHECK(is_engine_url(origin, url));
    FUZZ_CHECK(*word == "crafts" || *word == "shopping" || *word == "transactions" || *word == "returns" ||
               *word == "prices");
    std::string name = export_file_name(*word, 1, 2);
    FUZZ_CHECK(name.find('/') == std::string::npos && name.find('\\') == std::string::npos);
    return 0;
}
