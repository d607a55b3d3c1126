#pragma once

#include <string>
#include <string_view>

namespace tessarine {

// The folder with a relative name appended as written, a separator inserted unless the folder
// already ends with one.
[[nodiscard]] std::string append_path(std::string_view folder, std::string_view relative);

// The last component of a path ("" when there is none).
[[nodiscard]] std::string_view last_path_component(std::string_view path);

// Fixed names inside the app folder.
namespace app_paths {
inline constexpr std::string_view kLockFile = ".valmo.lock";
inline constexpr std::string_view kEngineFolder = "engine";
inline constexpr std::string_view kExportsFolder = "Exports";
inline constexpr std::string_view kProfileFolder = "DesktopData";
inline constexpr std::string_view kStatusFile = "engine/state/desktop-status.json";
// Relative to the engine folder.
inline constexpr std::string_view kEntryScript = "desktop.cjs";
inline constexpr std::string_view kStateFolder = "state";
inline constexpr std::string_view kLogFile = "state/desktop.log";
}  // namespace app_paths

}  // namespace tessarine
