/*
 * Closes a POSIX descriptor through UniqueHandle; empty is -1 because 0 is a valid descriptor.
 */
#pragma once

#include <unistd.h>

#include "unique_handle.h"

namespace tessarine {

struct FdTraits {
    using Value = int;
    static constexpr Value empty() { return -1; }
    static void release(Value fd) { ::close(fd); }
};

using UniqueFd = UniqueHandle<FdTraits>;

}  // namespace tessarine
