#pragma once

#include <string>

namespace tessarine {

// Hands the URL to the user's default handler for its scheme (normally the browser). Best effort:
// failures are ignored. The URL never passes through a shell or a command line.
void open_external_url(const std::string& url);

}  // namespace tessarine
