#pragma once

// Memory for the entry points' workspaces, from the host, which frees it
// however the call ends. Include only where the host's mex.h is.

#include <cstddef>

#include "mex.h"

// `bytes` from the host, or null where it has none to give: whether its
// allocator returns null or raises its own error (Octave's does), the caller
// can then end the call with its own identifier, nothing changed yet.
inline void* hostMalloc(std::size_t bytes) {
    try {
        return mxMalloc(bytes);
    } catch (...) {
        return nullptr;
    }
}
