// An effect module for the loader's tests: its entry counts its calls into the table's first
// word and names itself.

#include <cstring>

namespace {
int g_calls = 0;
}  // namespace

// The entry is exported as "main"; the function itself has another name, since C++ keeps that
// name for programs.
extern "C" __attribute__((visibility("default"))) int TestEffectEntry(unsigned* table) __asm__(
    "main");

int TestEffectEntry(unsigned* table) {
    ++g_calls;
    table[0] = 0x5EF00000u + static_cast<unsigned>(g_calls);
    std::strcpy(reinterpret_cast<char*>(table + 1), "TestEffect");
    return 0;
}

extern "C" __attribute__((visibility("default"))) int TestEffectCalls() {
    return g_calls;
}
