#pragma once

#include <webkit2/webkit2.h>

#include "app_configuration.h"

namespace tessarine {

// The scheme of the application's own content. No window is ever pointed at it.
inline constexpr char kBuiltinScheme[] = "tessarine";

// Serves the built-in content under kBuiltinScheme with the configuration's content-security policy,
// the same page for every path. The configuration must outlive the context.
void register_builtin_scheme(WebKitWebContext* context, const AppConfiguration& configuration);

}  // namespace tessarine
