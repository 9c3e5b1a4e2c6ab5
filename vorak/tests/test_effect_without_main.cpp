// A library that is no effect module: it has no entry.

extern "C" __attribute__((visibility("default"))) int TestEffectEntry(unsigned* table) {
    table[0] = 1;
    return 0;
}
