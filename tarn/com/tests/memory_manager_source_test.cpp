// The playback engine memory monitor's source over the manager's memory manager.

#include "tarn/com/monitoring/memory_manager_source.h"

#include <gtest/gtest.h>

#include "platform/registry/tests/temp_registry.h"

namespace tarn::com {
namespace {

using platform::com::ComPtr;

TEST(MemoryManagerSource, ReadsTheFourCountsInOrderAndRestartsThePeaks) {
    platform::testing::TempRegistry registry;
    ComPtr<CMemoryManagerSource::Memory> memory;
    ASSERT_EQ(platform::com::MakeObject(memory), S_OK);
    CMemoryManagerSource source(memory);
    EXPECT_EQ(source.Capacity(), 41943040u);

    ComPtr<ITarnAudioData2> audio, pooled;
    ASSERT_EQ(memory->GetTarnAudioData2(TarnSDT_32BIT, 0, 100, audio.ReleaseAndGetAddressOf()),
              S_OK);
    ASSERT_EQ(memory->GetTarnAudioData2(TarnSDT_8BIT, 0, 64, pooled.ReleaseAndGetAddressOf()),
              S_OK);
    pooled.Reset();  // back to the free pool
    ComPtr<ITarnGainSegments> gain;
    ASSERT_EQ(memory->GetTarnGainSegments(2, gain.ReleaseAndGetAddressOf()), S_OK);

    auto first = source.Read();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->audioUsed, 400u + 64u);  // the peak while both were out
    EXPECT_EQ(first->audioFree, 64u);
    EXPECT_GT(first->gainUsed, 0u);
    EXPECT_EQ(first->gainFree, 0u);

    gain.Reset();
    auto second = source.Read();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->audioUsed, 400u);  // the peak restarted from what was in use
    EXPECT_EQ(second->gainUsed, first->gainUsed);
    EXPECT_EQ(second->gainFree, first->gainUsed);
    // A burst shows for one sample only.
    EXPECT_EQ(source.Read()->gainUsed, 0u);
}

TEST(MemoryManagerSource, WithoutAMemoryManagerNothingIsRead) {
    CMemoryManagerSource source(nullptr);
    EXPECT_EQ(source.Capacity(), 0u);
    EXPECT_FALSE(source.Read().has_value());
}

}  // namespace
}  // namespace tarn::com
