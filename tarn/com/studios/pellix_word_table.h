#pragma once
// How many 32-bit argument words each Pellix metering position takes after the studio handle
// (a 64-bit value counts two, an out pointer one), written from the dispatch's own table and
// held against the metering interface's declaration: a wrong entry does not compile.

#include <array>

#include "kivo/tmcontrol/pellix_metering_interface.h"
#include "platform/core/types.h"

namespace tarn::com {

struct PellixWordGroup {
    ULONG words;
    std::array<ULONG, 32> positions;  // 0 ends the list
};

// clang-format off
inline constexpr PellixWordGroup kPellixWordGroups[] = {
    {0, {60, 61, 70, 71, 72, 73, 95, 100}},
    {1, {3, 4, 5, 12, 13, 18, 19, 20, 21, 33, 46, 47, 50, 52, 53, 54, 56, 57, 59, 68, 69, 85, 88,
         89, 90, 91, 92, 93, 94, 98}},
    {2, {7, 8, 10, 11, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 35, 36, 37, 38, 39, 40, 41, 42,
         43, 44, 45, 48, 51, 55, 58, 62, 63}},
    {2, {64, 65, 66, 67, 96, 97, 99}},
    {3, {14, 15, 16, 17, 34, 49, 86, 87}},
    {4, {6, 9, 74, 75, 76, 77, 78, 79, 84}},
    {5, {82, 83}},
    {6, {80, 81}},
};
// clang-format on

// Index = position; entries 3 to 100 are the positions' words, the others unused.
struct PellixWordTable {
    std::array<ULONG, kivo::kPellixLastPosition + 1> words{};
    std::array<ULONG, kivo::kPellixLastPosition + 1> seen{};
    bool valid = true;
};

inline constexpr PellixWordTable kPellixWords = [] {
    PellixWordTable t;
    for (const PellixWordGroup& g : kPellixWordGroups)
        for (ULONG p : g.positions) {
            if (p == 0) break;
            if (p < kivo::kPellixFirstPosition || p > kivo::kPellixLastPosition) {
                t.valid = false;
                continue;
            }
            t.words[p] = g.words;
            ++t.seen[p];
        }
    return t;
}();

// Every position 3 to 100 once, with the words its declaration takes.
static_assert(kPellixWords.valid);
static_assert([] {
    for (ULONG p = kivo::kPellixFirstPosition; p <= kivo::kPellixLastPosition; ++p)
        if (kPellixWords.seen[p] != 1) return false;
    return true;
}());
static_assert([] {
    for (ULONG p = kivo::kPellixFirstPosition; p <= kivo::kPellixLastPosition; ++p)
        if (kivo::kPellixDeclaredWords.seen[p] != 1 ||
            kivo::kPellixDeclaredWords.words[p] != kPellixWords.words[p])
            return false;
    return true;
}());

}  // namespace tarn::com
