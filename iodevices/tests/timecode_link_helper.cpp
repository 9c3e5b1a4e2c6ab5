// The other process of the timecode link tests.
//   writer COUNT SECONDS  Vorak's side: publishes the test pattern COUNT times, or until SECONDS
//                         have passed.
//   ltc-reader SECONDS    Vorak's side: takes the LTC output word until the end word comes;
//                         exit 1 when a word taken was none that Tarn wrote.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "iodevices/tests/timecode_link_pattern.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    CRTXTimeCode link;
    if (link.Create() != S_OK) return 3;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[argc - 1]));
    if (std::strcmp(argv[1], "writer") == 0 && argc == 4) {
        const DWORD count = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
        DWORD n = 1;
        for (; n <= count && std::chrono::steady_clock::now() < deadline; ++n)
            link_test::PublishPattern(link, n);
        std::printf("published %u\n", n - 1);
        return 0;
    }
    if (std::strcmp(argv[1], "ltc-reader") == 0) {
        unsigned long taken = 0, torn = 0;
        for (;;) {
            if (std::chrono::steady_clock::now() > deadline) return 4;
            ULONGLONG w = 0;
            if (!link.TakeLtcOutputWord(&w)) continue;
            if (w == link_test::kEndWord) break;
            ++taken;
            if (w != 0 && !link_test::IsOutputWord(w)) {
                if (torn++ == 0) std::printf("took %016llx\n", static_cast<unsigned long long>(w));
            }
        }
        std::printf("taken %lu torn %lu\n", taken, torn);
        return torn ? 1 : 0;
    }
    return 2;
}
