/*
 * Builds the settings from the struct's defaults, then overwrites just the fields whose DWORD
 * values are found under two machine-wide registry keys. The keys are opened independently, so
 * either may be absent without affecting what the other supplies.
 */
#include "tarn/studio/studio_settings.h"

#include <algorithm>

#include "platform/registry/registry.h"

namespace tarn::studio {

StudioSettings ReadStudioSettings() {
    StudioSettings s;
    const auto machine = platform::RegistryKey::LocalMachine();
    if (auto key = machine.Open(u"Software\\Corvane\\Tarn\\Settings")) {
        const auto read = [&key](std::u16string_view name, auto apply) {
            if (auto v = key.value.QueryDword(name)) apply(v.value);
        };
        // A value of 8 gives 8 x 1280 = 10240 samples. The cap is 3355443, whose product
        // 4294967040 is the last multiple of 1280 that fits.
        read(u"LoopPlayMul", [&](DWORD v) {
            // Kept within what a 32-bit length can hold.
            const DWORD mul =
                v == 0 ? 4 : std::min<DWORD>(v, 0xFFFFFFFFu / StudioSettings::kLoopPlayUnit);
            s.loopPlayLength = mul * StudioSettings::kLoopPlayUnit;
        });
        read(u"LoopPlayNumberOfLoop", [&](DWORD v) { s.loopPlayNumberOfLoops = v; });
        read(u"VideoMachineBehaviour", [&](DWORD v) { s.videoMachineBehaviour = v; });
        read(u"AutoSetScrubQualityInTessel", [&](DWORD v) { s.autoSetScrubQualityInTessel = v; });
        read(u"ChaseFreeWheelThreshold",
             [&](DWORD v) { s.chaseFreeWheelThreshold = v == 0 ? 1 : v; });
        // Zero is skipped to avoid a division by zero and leaves 0.05; 50 gives 0.02.
        read(u"ChaseLockingJitterRatio", [&](DWORD v) {
            if (v != 0) s.chaseLockingJitterRatio = 1.0f / static_cast<float>(v);
        });
        // Exactly 1 turns it on, while the debug check below accepts any nonzero value.
        read(u"LTCLock Graph", [&](DWORD v) { s.ltcLockGraph = v == 1; });
    }
    if (auto key = machine.Open(u"Software\\Corvane\\Tarn\\Debug")) {
        if (auto v = key.value.QueryDword(u"EnableReferenceAudioCheck"))
            s.referenceAudioCheck = v.value != 0;
    }
    return s;
}

}  // namespace tarn::studio
