#pragma once
// Every sampling rate the system names, in Hz, with the family it belongs to, and rates of no
// family that sit next to them. Each image's rate-family entry is held to this one table.

#include <cstdint>
#include <optional>

namespace vncommon::test {

struct NamedRate {
    std::uint32_t hz;
    std::optional<std::uint32_t> factor;
};

inline constexpr NamedRate kNamedRates[] = {
    {22050, 1},  {24000, 1},  {32000, 1},  {44100, 1},  {48000, 1},  {64000, 2},
    {88200, 2},  {96000, 2},  {128000, 4}, {176400, 4}, {192000, 4}, {256000, 8},
    {352800, 8}, {384000, 8},
    // DSD's bit rates travel as 352.8 kHz words; as rates of their own they have no family.
    {2822400, std::nullopt}, {5644800, std::nullopt}, {11289600, std::nullopt},
    // Between, below and beyond the families: none may pass for a neighbour's.
    {0, std::nullopt},       {11025, std::nullopt},   {16000, std::nullopt},
    {47999, std::nullopt},   {48001, std::nullopt},   {50000, std::nullopt},
    {100000, std::nullopt},  {200000, std::nullopt},  {768000, std::nullopt},
    {0xFFFFFFFFu, std::nullopt},
};

}  // namespace vncommon::test
