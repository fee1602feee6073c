// The per-thread message queue, for waits that also wake on messages (the process runner).
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

namespace winsim {

// The thread id that PostThreadMessageW takes (the kernel's thread id).
DWORD CurrentThreadId();

// Whether the calling thread has a message that PeekMessageW would return now.
bool MessageWaiting();

// When the calling thread's next timer falls due, on the machine's clock.
std::optional<uint64_t> NextTimerDue();

// Blocks until a message is posted to the calling thread or `realMs` of real time pass.
void WaitForPostedMessage(uint32_t realMs);

}  // namespace winsim
