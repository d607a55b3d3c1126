#pragma once

#include <gio/gio.h>

namespace tessarine {

// Variables the shell adds to its own environment for WebKit (the library in this process and the
// processes it starts), and keeps from every other program it opens.

// Sets `name` for the web engine unless the user has set it already; true when it is set by us now.
// Only before the web context is made (WebKit reads it there and in every page process), and once:
// glibc makes a new array of variables for the first one a process adds and leaves the old array in
// place, so a thread that reads the environment meanwhile sees it with or without the variable; a
// later addition may free the array such a reader holds.
bool set_for_web_engine(const char* name, const char* value);

// Leaves the variables set by set_for_web_engine out of what a program started through `context` gets.
void keep_from_launched_program(GAppLaunchContext* context);

}  // namespace tessarine
