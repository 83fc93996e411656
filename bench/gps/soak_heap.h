// Whose heap is it: every allocation of the soak's process is counted
// against the owner of the thread or call that made it, so the module's
// heap can be told apart from the soak's own bookkeeping (the checker, the
// harness's record, the delivery threads' copies). Only where the soak
// replaces malloc: not under a sanitizer, which owns the allocator there.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace soak::heap {

enum class Owner : int { Soak = 0, Module = 1 };

// False under a sanitizer: nothing is counted then.
bool counted();

// Live bytes (asked for, not the allocator's rounding) and live blocks of
// an owner.
int64_t live_bytes(Owner owner);
int64_t live_blocks(Owner owner);

// Allocations of the calling thread count against `owner` from now on.
void own_thread(Owner owner);

// For the length of a call into the module made on a soak thread.
class Scope {
  public:
    explicit Scope(Owner owner);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

  private:
    int previous_;
};

}  // namespace soak::heap
