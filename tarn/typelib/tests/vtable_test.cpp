// The C++ interface classes against the library's type information: each slot of each table,
// called raw at the position the information gives, must run the method of that name. The
// recorders override every method with the information's parameter types, so they only compile
// when those types and the set of methods agree with the classes.

#include <gtest/gtest.h>

#include "slot_probes.inc"
#include "tarn/typelib/type_info.h"

namespace {

using tarn::typelib::InterfaceInfo;
using tarn::typelib::TarnLib;

TEST(VtableTest, EverySlotRunsTheMethodDeclaredAtThatPosition) {
    for (const slot_probe::Probe& probe : slot_probe::kProbes) {
        const InterfaceInfo* info = TarnLib().FindInterface(probe.interfaceName);
        ASSERT_NE(info, nullptr) << probe.interfaceName;
        const auto seen = probe.run();
        ASSERT_EQ(seen.size(), info->SlotCount()) << probe.interfaceName;
        for (const slot_probe::Observation& o : seen) {
            EXPECT_EQ(o.ran, info->MethodAt(o.slot)->name)
                << probe.interfaceName << " slot " << o.slot;
        }
    }
}

TEST(VtableTest, EveryInterfaceClassCarriesItsIdentifier) {
    ASSERT_EQ(std::size(slot_probe::kProbes), TarnLib().interfaces.size());
    for (const slot_probe::Probe& probe : slot_probe::kProbes) {
        EXPECT_EQ(probe.iid, TarnLib().FindInterface(probe.interfaceName)->iid)
            << probe.interfaceName;
    }
}

// An extending interface shares its base's table: the base's slots come first, unchanged.
TEST(VtableTest, AudioData2ExtendsTheAudioDataTable) {
    const auto base = slot_probe::ProbeITarnAudioData();
    const auto extended = slot_probe::ProbeITarnAudioData2();
    ASSERT_EQ(base.size(), 7u);
    ASSERT_EQ(extended.size(), 13u);
    for (std::size_t slot = 0; slot < base.size(); ++slot) {
        EXPECT_EQ(extended[slot].ran, base[slot].ran) << slot;
    }
    EXPECT_EQ(extended[6].ran, "GetData");
    EXPECT_EQ(extended[7].ran, "SetSAC");
    EXPECT_EQ(extended[12].ran, "GetUserParam");
}

}  // namespace
