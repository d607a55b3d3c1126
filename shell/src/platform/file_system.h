#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "export_download.h"

namespace tessarine {

enum class PathKind { regular_file, other, missing };

// What the path names, links followed; a path that cannot be examined counts as missing.
[[nodiscard]] PathKind examine_path(const std::string& path);

// Creates the folder and any missing parent. 0 when the folder exists afterwards, else the system
// error code (for example when a file of that name is in the way).
[[nodiscard]] int create_folder_with_parents(const std::string& path);

// Writes the whole file anew, creating it if missing. False on any failure.
bool replace_file_contents(const std::string& path, std::string_view contents);

// Creates export files exclusively, with read, write and delete sharing for other openers.
class SystemExportFileCreator final : public ExportFileCreator {
public:
    Created create_new(const std::string& path) override;
};

// Why the folder can take no more data: a full file system, or one that takes no writes, as a system
// error code; 0 when nothing is known to be in the way.
[[nodiscard]] int folder_write_problem(const std::string& path);

[[nodiscard]] std::uint64_t current_process_id();

}  // namespace tessarine
