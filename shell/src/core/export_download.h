#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessarine {

// The word an export's file name carries, or nothing when the URL is not the engine's export endpoint
// (then the download is refused).
[[nodiscard]] std::optional<std::string> export_word_for(std::string_view engine_origin, std::string_view url);

// "ts-" word "-" milliseconds "-" counter ".csv".
[[nodiscard]] std::string export_file_name(std::string_view word, std::uint64_t time_ms, std::uint64_t counter);

inline constexpr std::uint64_t kExportNameAttempts = 10000;

// Exclusive creation of an empty file, as the platform offers it.
class ExportFileCreator {
public:
    enum class Outcome { created, already_exists, failed };
    struct Created {
        Outcome outcome;
        int error_code;  // the system's error when outcome is Outcome::failed
    };

    virtual ~ExportFileCreator() = default;
    // Creates the file, failing if it exists, and closes it again at once.
    [[nodiscard]] virtual Created create_new(const std::string& path) = 0;
};

struct ReserveError {
    enum class Kind { already_exists, system };
    Kind kind;
    int error_code;  // for Kind::system
    std::string text;
};

// Creates the next free export file in the folder and returns its path. Each attempt takes the next
// counter value; a name that is taken is skipped; any other error ends the search at once.
[[nodiscard]] std::variant<std::string, ReserveError> reserve_export_file(const std::string& exports_folder,
                                                                         std::string_view word,
                                                                         std::uint64_t time_ms,
                                                                         std::atomic<std::uint64_t>& counter,
                                                                         ExportFileCreator& creator);

// The JSON string literal of a text; nothing when the text is not valid UTF-8.
[[nodiscard]] std::optional<std::string> json_string(std::string_view text);

// Scripts evaluated in the page to tell it how an export went.
[[nodiscard]] std::string toast_script(std::string_view message);
inline constexpr std::string_view kReserveFailedScript =
    "if(typeof toast==='function') toast('Cannot save the CSV. Check that the Exports folder is writable.');";
// `failure_detail`: for a failed download, the system error text of what kept the file from being
// written, when the shell knows it (a full disk), after the fixed text.
[[nodiscard]] std::string export_finished_script(bool succeeded, const std::optional<std::string>& final_path,
                                                 const std::string& failure_detail = {});

}  // namespace tessarine
