/*
 * Turns a download from the engine's export endpoint into a file in the exports folder and a
 * message in the page. The URL is first reduced to one of five fixed words. That word, a time and
 * a shared counter then form a file name, which is reserved by creating the file. Once the
 * download ends, its outcome becomes a script that calls the page's toast function, with the text
 * embedded as a JSON string literal.
 */
#include "export_download.h"

#include <nlohmann/json.hpp>

#include "form_urlencoded.h"
#include "navigation_policy.h"
#include "paths.h"

namespace tessarine {

std::optional<std::string> export_word_for(std::string_view engine_origin, std::string_view url) {
    if (!is_engine_url(engine_origin, url)) {
        return std::nullopt;
    }
    // The origin test guarantees a "/" right after the origin, so this cut is in range and the
    // rest starts with the path.
    std::string_view rest = url.substr(engine_origin.size());
    // The fragment goes first, because a "?" behind "#" belongs to the fragment and must not start
    // a query.
    std::size_t fragment = rest.find('#');
    if (fragment != std::string_view::npos) {
        rest = rest.substr(0, fragment);
    }
    std::size_t question = rest.find('?');
    std::string_view path = rest.substr(0, question);
    std::string_view query = question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);
    if (path != "/api/export.csv") {
        return std::nullopt;
    }
    std::string kind;
    // The first "kind" decides: "?kind=returns&kind=prices" gives "returns".
    for (auto& [name, value] : parse_form_urlencoded(query)) {
        if (name == "kind") {
            kind = std::move(value);
            break;
        }
    }
    if (kind == "shopping" || kind == "transactions" || kind == "returns" || kind == "prices") {
        return kind;
    }
    // A missing or unknown kind still counts as an export, so text from the URL never reaches the
    // file name.
    return std::string("crafts");
}

std::string export_file_name(std::string_view word, std::uint64_t time_ms, std::uint64_t counter) {
    std::string name = "ts-";
    name.append(word);
    name += '-';
    name += std::to_string(time_ms);
    name += '-';
    name += std::to_string(counter);
    name += ".csv";
    return name;
}

std::variant<std::string, ReserveError> reserve_export_file(const std::string& exports_folder, std::string_view word,
                                                           std::uint64_t time_ms,
                                                           std::atomic<std::uint64_t>& counter,
                                                           ExportFileCreator& creator) {
    for (std::uint64_t attempt = 0; attempt < kExportNameAttempts; ++attempt) {
        // The atomic increment gives concurrent calls different numbers, and a number is used up
        // even when its name turns out to be taken.
        std::uint64_t n = counter.fetch_add(1);
        std::string path = append_path(exports_folder, export_file_name(word, time_ms, n));
        ExportFileCreator::Created created = creator.create_new(path);
        switch (created.outcome) {
            case ExportFileCreator::Outcome::created:
                return path;
            case ExportFileCreator::Outcome::already_exists:
                // Continues the for loop, not the switch: if "ts-crafts-5-0.csv" exists, the next
                // attempt tries "ts-crafts-5-1.csv".
                continue;
            case ExportFileCreator::Outcome::failed:
                return ReserveError{ReserveError::Kind::system, created.error_code, "Cannot create the export file"};
        }
    }
    return ReserveError{ReserveError::Kind::already_exists, 0, "Could not reserve a unique export file"};
}

std::optional<std::string> json_string(std::string_view text) {
    try {
        // The strict handler throws on invalid UTF-8, which becomes the empty result below; valid
        // non-ASCII characters stay unescaped.
        return nlohmann::json(std::string(text)).dump(-1, ' ', /*ensure_ascii=*/false,
                                                       nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::string toast_script(std::string_view message) {
    std::string script = "if(typeof toast==='function') toast(";
    script += json_string(message).value_or(std::string());
    script += ");";
    return script;
}

std::string export_finished_script(bool succeeded, const std::optional<std::string>& final_path,
                                   const std::string& failure_detail) {
    if (!succeeded) {
        std::string message = "CSV export failed. Check that the app folder is writable.";
        if (!failure_detail.empty()) {
            message += " " + failure_detail;
        }
        return toast_script(message);
    }
    std::string message = "CSV saved to Exports/";
    if (final_path) {
        // A path may hold bytes that are not UTF-8, which json_string would reject; replacing them
        // first keeps the message intact.
        message += to_utf8_lossy(last_path_component(*final_path));
    }
    return toast_script(message);
}

}  // namespace tessarine
