// Streams reach Vorak's network node through the manager's `add_stream`, with descriptors
// written here as the node's sessions write them from SDP.

#include <gtest/gtest.h>

#include "tarn/com/tests/road_fixture.h"

namespace tarn::com {
namespace {

using namespace road;
using platform::com::ComPtr;

class RavennaRoadTest : public RoadFixture {};

TEST_F(RavennaRoadTest, StreamsAddedThroughTheManagerReachVoraksNetworkNode) {
    ASSERT_GT(StartMaster(), 0);
    ASSERT_EQ(MakeObject<CManager>(manager_), S_OK);
    ASSERT_EQ(InitPlatform(), S_OK) << ReadAll(Path("driver.log"));
    ASSERT_NE(EngineDevices(), nullptr);
    // Vorak's network node runs at 48 kHz from its start; no host has set a rate yet.
    tagTarnSamplingRate rate = TarnSR_DONTCHANGE;
    ASSERT_EQ(manager_->GetSamplingRate(&rate), S_OK);
    EXPECT_EQ(rate, TarnSR_48000);
    // The node's timecode runs at 25 frames a second until told another rate, and is told.
    tagTarnFrameRate frameRate = TarnFR_FILM;
    ASSERT_EQ(manager_->TimeCode().GetFrameRate(&frameRate), S_OK);
    EXPECT_EQ(frameRate, TarnFR_PAL);
    EXPECT_EQ(manager_->TimeCode().SetFrameRate(TarnFR_NTSCDROP), S_OK);
    ASSERT_EQ(manager_->TimeCode().GetFrameRate(&frameRate), S_OK);
    EXPECT_EQ(frameRate, TarnFR_NTSCDROP);

    ComPtr<ITarnStudio> studio;
    ASSERT_EQ(manager_->CreateStudio(8, 2, studio.ReleaseAndGetAddressOf()), S_OK);

    // A sink the peer would feed on lives in 1 and 2, a source the peer would receive from
    // lives out 1 and 2; the manager shortens their names.
    device::Ctessel_device_callback& device = *manager_.Get();
    CRTP_stream_info sink = StreamInfo(false, "Peer 1 - From Peer", 0xEF011301, 5004, 0);
    CRTP_stream_info source = StreamInfo(true, "Road 1 - To Peer", 0xEF011302, 5006, 0);
    ULONGLONG sinkId = 0, sourceId = 0;
    ASSERT_TRUE(device.add_stream(&sink, &sinkId));
    ASSERT_TRUE(device.add_stream(&source, &sourceId));
    EXPECT_NE(sinkId, 0u);
    EXPECT_NE(sinkId, sourceId);
    EXPECT_NE(LiveName(true, 1).find("From Peer"), std::string::npos) << LiveName(true, 1);
    EXPECT_TRUE(device.update_stream(static_cast<ULONG>(sinkId), static_cast<ULONG>(sinkId >> 32),
                                     "Desk/Stage Left"));
    EXPECT_NE(LiveName(true, 1).find("Stage Left"), std::string::npos) << LiveName(true, 1);
    EXPECT_TRUE(device.remove_stream(sinkId));
    EXPECT_TRUE(device.remove_stream(sourceId));
    EXPECT_FALSE(device.remove_stream(sinkId));

    studio.Reset();
    manager_.Reset();
}


}  // namespace
}  // namespace tarn::com
