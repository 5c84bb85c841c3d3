// What the files of the Windows layer share with each other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace camrig::mh::win {

inline std::uintptr_t PageOf(std::uintptr_t address) { return address & ~std::uintptr_t{4095}; }

// hold.cpp. Moves every held thread that stands on a From of the current
// hold's table to its To, asking for the right to set a thread's context
// only now, for that thread. All or none: when one cannot be moved, those
// moved are put back, the failure is recorded and the result is false.
// Called by the code writer right after the writes, with every other thread
// still held.
bool MoveHeldThreads();

// code_writer.cpp. Copies the write routine into its page, once; false when
// that cannot be done.
bool SetUpCodeWriter();

// unwind_table.cpp. Code memory gets a function table of its own, over
// `size` bytes at base, so that a stack walk through it finds unwind data.
// The table's records live in the page that follows the code, which the
// allocation reserves for them.
void RegisterCodeMemory(void* base, std::size_t size);
void UnregisterCodeMemory(void* base);

}  // namespace camrig::mh::win
