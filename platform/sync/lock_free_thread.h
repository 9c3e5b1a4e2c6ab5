#pragma once
// A thread that must never wait for a lock (the audio period's) marks itself: every lock it
// takes from then on is counted, so a test can show that it takes none that another thread may
// hold. Every lock type of the platform layer counts itself here (critical sections, PiMutex and
// the objects' locks built on it, named mutexes); the test-only lock counter adds the program's
// pthread locks (std::mutex ...). Counting costs one thread-local test per entry.

#include <cstdint>

namespace platform {

void MarkLockFreeThread(bool on = true);
bool IsLockFreeThread();
// A real-time thread that may take locks of its own (a timer's routine) but must never wait for
// one that an ordinary thread holds for long, such as the print's: what it prints is queued.
// Every lock-free thread is one too.
void MarkRealTimeThread(bool on = true);
bool IsRealTimeThread();
std::uint64_t LocksEnteredOnLockFreeThreads();
// Counts one entry of a lock on a marked thread; what every lock type calls as it is taken.
void NoteLockEntered();

}  // namespace platform
