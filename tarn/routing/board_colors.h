#pragma once
// The boards' colours of the routing lists and trees: the background of a board's root item and
// of a routed slot, with the darker shade a disabled control shows.

#include <array>

#include "platform/core/types.h"

namespace tarn::routing {

// Indexed by board (0x00BBGGRR).
inline constexpr std::array<COLORREF, 16> BoardColors = {
    0xAAAAFF, 0xFFAAAA, 0xAAFFAA, 0xAAFFFF, 0xFFAAFF, 0xFFFFAA, 0x797979, 0x9F9F9F,
    0x93011C, 0xCA2A6A, 0xC33DD3, 0x9334FD, 0xF6FD34, 0xB9CA2A, 0x6ACA2A, 0x38A878,
};

// Red, green and blue each divided by divisor; a divisor of 0 leaves the colour as it is.
COLORREF DarkenColor(COLORREF color, BYTE divisor);

}  // namespace tarn::routing
