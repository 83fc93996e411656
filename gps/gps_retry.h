// The module's one rule for interrupted system calls: a call that fails
// with EINTR did nothing and is made again. Every call that can be
// interrupted goes through here, so no caller forgets it. (close is the
// exception: on Linux the descriptor is gone even when close is interrupted.)
#pragma once

#include <errno.h>

// Makes `call()` until it does not fail with EINTR; its last result. For
// calls that report failure as -1 with the error in errno.
template <typename Call>
inline auto gps_retry(Call call) -> decltype(call()) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}
