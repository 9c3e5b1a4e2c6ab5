/*
 * Runs the host ASIO module against the simulated driver and checks both sides: what the module
 * returns, and what the driver was asked to do. Tests set the driver's Config or inject a failure
 * with Fail, call Create, then drive the module directly or send driver messages. Results come
 * back through return codes, the status bits and the vectors the fixture's hooks fill. Those
 * vectors survive a TearDown and SetUp pair within a test, so counts in them run on unless
 * cleared.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "kivo/livehost/host_asio.h"
#include "kivo/livehost/tests/asio_fixture.h"
#include "platform/com/runtime.h"
#include "platform/core/hresult.h"
#include "platform/devices/asio/simulated_driver.h"
#include "platform/registry/registry.h"
#include "vncommon/messages/message_codes.h"

namespace kivo {
namespace {

using namespace kivo::asio_test;

namespace fs = std::filesystem;
namespace asio = platform::asio;

// A line with "*" matches any text in its place (the address a call passes).
bool LineMatches(const std::string& pattern, const std::string& line) {
    const std::size_t star = pattern.find('*');
    if (star == std::string::npos) return pattern == line;
    const std::string head = pattern.substr(0, star), tail = pattern.substr(star + 1);
    // The length check keeps head and tail from sharing characters: \"ab*ba\" must not match
    // \"aba\", whose 3 characters are fewer than the 4 required. Just the first star is a
    // wildcard.
    return line.size() >= head.size() + tail.size() && line.compare(0, head.size(), head) == 0 &&
           line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(HostAsioTest, EveryDriverCallIsLoggedWithItsValuesOnlyWhenAsked) {
    // Counts logged driver calls by the \" return \" that comes before the driver's answer.
    const auto calls = [&] {
        return std::count_if(log_.begin(), log_.end(),
                             [](const std::string& l) { return l.find(" return ") != l.npos; });
    };
    ASSERT_EQ(Create(), 0);
    module_->Start();
    module_->Close();
    EXPECT_EQ(calls(), 0);
    // The old module is destroyed before the log is cleared, so lines it may write on the way out
    // are not counted in the second pass.
    module_.reset();
    log_.clear();

    // Switched on between the two modules: the first ran without the value, and the second is
    // created with it present.
    platform::RegistryKey::LocalMachine()
        .Create(u"Software\\Corvane\\Tarn\\Debug")
        .value.SetDword(u"ASIOLog", 1);
    // These settings give the later calls something to succeed on: a second clock source for index
    // 1, and the DSD format with its rate for mode 2.
    driver_->Config().ioFormat = true;
    driver_->Config().dsd = true;
    driver_->Config().clockSources = {"Internal", "Word clock"};
    driver_->Config().rates.push_back(2822400);
    ASSERT_EQ(Create(), 0);
    CHostASIO& m = *module_;
    EXPECT_EQ(m.Start(), 0);
    EXPECT_EQ(m.SetClockSource(1), 0);
    BYTE supported = 0;
    EXPECT_EQ(m.IsAudioModeSupported(2, &supported, nullptr), 0);
    m.ShowControlPanel(0, 0);
    driver_->Message(asio::kAsioLatenciesChanged, 0);
    EXPECT_EQ(m.Stop(), 0);
    // Sent after Stop and left unread, so the reset is still pending when the channel name is
    // asked for. That produces the refused ASIOGetChannelInfo line checked at the end.
    driver_->Message(asio::kAsioResetRequest, 0);
    std::u16string name;
    EXPECT_EQ(m.GetOutputName(1, &name, nullptr, nullptr), E_FAIL);
    EXPECT_EQ(m.Close(), 0);

    const std::string ok = " return Error Success\n";
    // Beginnings of lines that must appear somewhere in the log with the success text added. Their
    // order here is not checked.
    const char* const lines[] = {
        "CHostASIO: ASIOInit",
        "CHostASIO: ASIOFuture selector = 588323203 params = 0x*",  // get the I/O format
        "CHostASIO: ASIOGetSampleRate sampleRate = 48000.000000",
        "CHostASIO: ASIOCanSampleRate sampleRate = 44100.000000",
        "CHostASIO: ASIOGetChannels Inputs = 2 Outputs = 2",
        "CHostASIO: ASIOGetClockSources numSources = 2",
        "CHostASIO: ASIOGetBufferSize minSize = 64 maxSize = 2048 preferredSize = 256 "
        "granularity = -1",
        "CHostASIO: ASIOOutputReady",
        "CHostASIO: ASIOCreateBuffers numChannels = 4 bufferSize = 256",
        "CHostASIO: ASIOGetChannelInfo channel = 1 IsInput = 0 isActive = 1 channelGroup = 0 "
        "type = 19 name = Ch 2",
        "CHostASIO: ASIOGetLatencies InLatency = 256 OutLatency = 512",
        "CHostASIO: ASIOStart",
        "CHostASIO: ASIOSetClockSource index = 1",
        "CHostASIO: ASIOSetSampleRate sampleRate = 0.000000",
        "CHostASIO: ASIOCanSampleRate sampleRate = 2822400.000000",
        "CHostASIO: ASIOFuture selector = 588324868 params = 0x*",  // can do DSD
        "CHostASIO: ASIOControlPanel",
        "CHostASIO: ASIOStop",
        "CHostASIO: ASIODisposeBuffers",
        "CHostASIO: ASIOExit",
    };
    for (const char* line : lines) {
        const std::string wanted = line + ok;
        EXPECT_TRUE(std::any_of(log_.begin(), log_.end(),
                                [&](const std::string& l) { return LineMatches(wanted, l); }))
            << wanted;
    }
    // Refused calls carry the driver's answer; a channel asked while a reset is pending is
    // answered for the driver.
    const char* const refused[] = {
        "CHostASIO: ASIOCanSampleRate sampleRate = 352800.000000 return sample clock or rate "
        "cannot be determined or is not present\n",
        "CHostASIO: ASIOGetChannelInfo channel = 1 IsInput = 0 isActive = 0 channelGroup = -1 "
        "type = 0 name = None return hardware input or output is not present or available\n",
    };
    for (const char* line : refused)
        EXPECT_NE(std::find(log_.begin(), log_.end(), line), log_.end()) << line;
}

TEST_F(HostAsioTest, CreatesOnTheListedDriver) {
    ASSERT_EQ(Create(), 0);
    CHostASIO& m = *module_;
    EXPECT_EQ(m.BlockSize(), 256U);
    EXPECT_EQ(owner_.FrameSize(), 256U);
    EXPECT_FALSE(owner_.ScaleFlag());
    EXPECT_TRUE(owner_.FixedBlock());
    EXPECT_EQ(m.GetInputCount(), 2U);
    EXPECT_EQ(m.IsSelfClocked(), 1);
    std::u16string text;
    m.GetDeviceLabel(&text);
    EXPECT_EQ(text, u"Simulated");
    ULONG bits = 0;
    m.GetSampleFormat(&text, &bits);
    EXPECT_EQ(text, u"32 bit float (reported by ASIO driver)");
    EXPECT_EQ(bits, 32U);
    EXPECT_EQ(m.GetOutputBankName(2), u"Simulated Bank 2");
    ULONG latency = 0;
    m.GetOutputLatency(&latency);
    EXPECT_EQ(latency, 512U);
    EXPECT_EQ(driver_->CreatedBufferSize(), 256);
    // One switch for each half of the double buffer, and each counts as one.
    driver_->SwitchBuffer(0);
    driver_->SwitchBuffer(1);
    EXPECT_EQ(m.BuffersSwitched(), 2U);
}

TEST_F(HostAsioTest, BlockSizes) {
    struct Case {
        LONG mode;
        bool bits;
        // The driver's limits and the created size are in device samples, while block is in engine
        // samples. For PCM the two agree. In mode 2 the device runs 2822400 / 352800 = 8 times
        // faster, so 4096 device samples make a block of 512. In mode 3 the factor is 16, and 8192
        // make 512.
        std::int32_t min, max, preferred, granularity;
        LONG result;
        ULONG block;
        std::int32_t created;
    };
    // With granularity 4 the preferred 100 moves up to 112, which is 7 * 16 and three steps of 4
    // away. With granularity 0 or -1 the 100 is kept. A preferred size of 8 is refused, with a
    // block of 0.
    const Case cases[] = {
        {0, true, 16, 200, 100, 4, 0, 112, 112},     {0, true, 16, 200, 100, 0, 0, 100, 100},
        {0, true, 16, 200, 100, -1, 0, 100, 100},    {0, true, 4, 200, 8, -1, -1, 0, 0},
        {2, true, 64, 8192, 4096, -1, 0, 512, 4096}, {3, true, 1024, 8192, 2048, -1, 0, 512, 8192},
    };
    for (const Case& c : cases) {
        // Starts over with a new registry and a newly requested driver, so Config has to be filled
        // in again for this case.
        TearDown();
        SetUp();
        auto& config = driver_->Config();
        config.minimum = c.min;
        config.maximum = c.max;
        config.preferred = c.preferred;
        config.granularity = c.granularity;
        config.ioFormat = true;
        config.dsd = true;
        config.rates.push_back(2822400);
        config.rates.push_back(5644800);
        // Cleared because the failing case compares the whole vector.
        reports_.clear();
        EXPECT_EQ(Create(c.mode == 0 ? 48000 : 352800, c.mode), c.result) << c.preferred;
        EXPECT_EQ(module_->BlockSize(), c.block) << c.preferred;
        if (c.result == 0) {
            EXPECT_EQ(driver_->CreatedBufferSize(), c.created) << c.preferred;
            // A block that is not a multiple of 16 makes the module reblock: 100 leaves 4 and
            // does, while 112 and 512 do not.
            EXPECT_EQ(module_->Reblocking(), c.block % 16 != 0);
        } else {
            EXPECT_EQ(reports_, std::vector<DWORD>{tarn::messages::kAsioBufferSizeError});
        }
    }
    // A driver that cannot tell its sizes is refused, not run with a block of 0.
    TearDown();
    SetUp();
    // Injected after SetUp, because the failure belongs to the driver object just obtained.
    driver_->Fail("GetBufferSize", asio::ASE_HWMalfunction);
    EXPECT_EQ(Create(), -1);
    // boxes_ is not cleared in this test, so a count of 1 also shows that the cases above raised
    // no box, including the refused size.
    EXPECT_EQ(boxes_.size(), 1U);
}

TEST_F(HostAsioTest, ModesAndConfiguration) {
    EXPECT_EQ(Create(352800, 1), -9);  // DXD without the format extension
    TearDown();
    SetUp();
    driver_->Config().ioFormat = true;
    EXPECT_EQ(Create(48000, 10000), -8);
    TearDown();
    SetUp();
    driver_->Config().ioFormat = true;  // DSD refused by the driver: PCM instead
    // The DSD rate is listed while the dsd setting is left alone, so it is the format that gets
    // refused and not the rate.
    driver_->Config().rates.push_back(2822400);
    ASSERT_EQ(Create(352800, 2), 0);
    EXPECT_EQ(driver_->IoFormat(), asio::kAsioPcmFormat);

    // Configuration errors: no sub-key, CLSID missing or not binary, driver not listed.
    TearDown();
    SetUp();
    // Opened after the restart, so that it refers to the registry SetUp has just written.
    auto key = platform::RegistryKey::CurrentUser().Open(u"Software\\LiveTest\\ASIO",
                                                         platform::KEY_ALL_ACCESS);
    key.value.DeleteValue(u"ASIO Driver CLSID");
    EXPECT_EQ(Create(), -1);
    key.value.SetString(u"ASIO Driver CLSID", u"text");
    EXPECT_EQ(Create(), -1);
    SetClsid(CLSID{1, 2, 3, {4}});
    EXPECT_EQ(Create(), -1);
    // Three failures, one report each. Since reports_ survives the restarts, this also shows that
    // the -9 and -8 results above reported nothing.
    EXPECT_EQ(reports_, std::vector<DWORD>(3, tarn::messages::kAsioConfigurationError));
    platform::RegistryKey::CurrentUser()
        .Open(u"Software\\LiveTest", platform::KEY_ALL_ACCESS)
        .value.DeleteTree(u"ASIO");
    // With the sub-key gone Create still fails, but without a report: the count stays at 3.
    EXPECT_EQ(Create(), -1);
    EXPECT_EQ(reports_.size(), 3U);
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(HostAsioTest, Messages) {
    ASSERT_EQ(Create(), 0);
    struct Case {
        std::int32_t selector, value, answer;
    };
    // Selector, value and the answer the driver must get back. An unknown selector such as 99 gets
    // 0, and none of these queries may leave a status bit behind.
    for (const Case c : {Case{1, 2, 1}, Case{1, 9, 0}, Case{1, 10, 1}, Case{1, 8, 1}, Case{2, 0, 2},
                         Case{99, 0, 0}}) {
        EXPECT_EQ(driver_->Message(c.selector, c.value), c.answer) << c.selector << "/" << c.value;
    }
    ULONG bits = 0;
    module_->GetHardwareStatus(&bits);
    EXPECT_EQ(bits, 0U);
    EXPECT_EQ(driver_->Message(asio::kAsioResetRequest, 0), 1);
    module_->GetHardwareStatus(&bits);
    EXPECT_EQ(bits, kAsioStatusReset);
    // Reading the status also clears it, so the second read gives 0.
    module_->GetHardwareStatus(&bits);
    EXPECT_EQ(bits, 0U);
    // While the reset is pending the driver is not asked for channel names.
    std::u16string name;
    EXPECT_EQ(module_->GetInputName(0, &name, nullptr, nullptr), E_FAIL);

    driver_->Message(asio::kAsioResyncRequest, 0);
    module_->GetHardwareStatus(&bits);
    EXPECT_EQ(bits, kAsioStatusResync);
    driver_->NotifyRate(48000);  // what the device already runs at
    module_->GetHardwareStatus(&bits);
    EXPECT_EQ(bits, 0U);
    // Changed before the message is sent, so the getters below must return the new figures and not
    // those from Create.
    driver_->Config().inputLatency = 100;
    driver_->Config().outputLatency = 300;
    driver_->Message(asio::kAsioLatenciesChanged, 0);
    module_->GetHardwareStatus(&bits);
    EXPECT_EQ(bits, kAsioStatusLatenciesChanged);
    ULONG in = 0, out = 0;
    module_->GetInputLatency(&in);
    module_->GetOutputLatency(&out);
    EXPECT_EQ(in, 100U);
    EXPECT_EQ(out, 300U);
}

TEST_F(HostAsioTest, RateChanges) {
    ASSERT_EQ(Create(), 0);
    ASSERT_EQ(module_->Start(), 0);
    // Marks the current end of the driver's call list, so that calls made by Create and Start are
    // left out of the count below.
    const auto before = driver_->Calls().size();
    EXPECT_EQ(module_->SetSamplingRate(48000, 0), 0);  // same rate: nothing stops
    auto calls = driver_->Calls();
    EXPECT_EQ(std::count(calls.begin() + static_cast<long>(before), calls.end(), "Stop"), 0);

    EXPECT_EQ(module_->SetSamplingRate(192000, 0), 1);  // refused by the device
    EXPECT_EQ(module_->SetSamplingRate(96000, 0), 0);
    EXPECT_EQ(module_->GetSamplingRate(), 96000U);
    EXPECT_EQ(module_->DeviceRate(), 96000.0);
    EXPECT_TRUE(module_->Started());

    // Failing after the stop: back on the device's rate, restarted, 1.
    driver_->Fail("SetSampleRate", asio::ASE_HWMalfunction, true);
    EXPECT_EQ(module_->SetSamplingRate(44100, 0), 1);
    EXPECT_EQ(module_->GetSamplingRate(), 96000U);
    EXPECT_TRUE(module_->Started());

    // A mode change asks for a new Create.
    driver_->Config().ioFormat = true;
    driver_->Config().dsd = true;
    driver_->Config().rates.push_back(2822400);
    // The result is 0 although the module stops: the change is accepted, and the reset status
    // tells the owner to create the module again.
    EXPECT_EQ(module_->SetSamplingRate(352800, 2), 0);
    EXPECT_FALSE(module_->Started());
    ULONG bits = 0;
    module_->GetHardwareStatus(&bits);
    EXPECT_EQ(bits, kAsioStatusReset);
}

TEST_F(HostAsioTest, LifecycleNamesAndInterfaces) {
    driver_->Config().channelNames = {"In & Out & More", "B"};
    driver_->Config().preamp = true;
    driver_->Config().timeCodeSource = true;
    ASSERT_EQ(Create(), 0);
    std::u16string name;
    ULONG group = 9;
    BYTE active = 0;
    EXPECT_EQ(module_->GetInputName(0, &name, &group, &active), 0);
    // Just the first ampersand comes back doubled.
    EXPECT_EQ(name, u"In && Out & More");
    EXPECT_EQ(active, 1);

    // Start failing once is retried after a second.
    driver_->Fail("Start", asio::ASE_HWMalfunction, true);
    EXPECT_EQ(module_->Start(), 0);
    // The hook records the pause of 1000 ms instead of sleeping.
    EXPECT_EQ(slept_, std::vector<ULONG>{1000});

    void* preamp = nullptr;
    ASSERT_EQ(module_->GetPreampInterface(&preamp), 0);
    // Gives back the caller's own reference. The preamp must outlive it.
    static_cast<IUnknown*>(preamp)->Release();
    EXPECT_TRUE(driver_->PreampAlive());
    EXPECT_EQ(module_->GetPreampInterface(nullptr), E_INVALIDARG);

    // The timecode lock: held between lock and unlock; an unheld unlock is refused.
    EXPECT_EQ(module_->UnlockTimeCodeSource(nullptr), E_FAIL);
    void* source = nullptr;
    ASSERT_EQ(module_->LockTimeCodeSource(&source), 0);
    EXPECT_NE(source, nullptr);
    EXPECT_EQ(module_->UnlockTimeCodeSource(source), 0);
    EXPECT_EQ(module_->UnlockTimeCodeSource(source), E_FAIL);

    std::vector<ULONG> sources;
    ULONG count = 0;
    EXPECT_EQ(module_->GetClockSources(&sources, &count), 0);
    EXPECT_EQ(count, 1U);
    EXPECT_EQ(module_->GetClockSourceName(0, &name), 0);
    EXPECT_EQ(name, u"Internal");
    EXPECT_EQ(module_->GetClockSourceName(3, &name), E_FAIL);

    EXPECT_EQ(module_->Close(), 0);
    auto calls = driver_->Calls();
    // Searching from the end finds the last call of each name. Distances then count backwards, so
    // the larger one is the earlier call: in Stop, DisposeBuffers, Exit they are 2, 1 and 0.
    const auto stop = std::find(calls.rbegin(), calls.rend(), "Stop");
    const auto dispose = std::find(calls.rbegin(), calls.rend(), "DisposeBuffers");
    ASSERT_NE(stop, calls.rend());
    ASSERT_NE(dispose, calls.rend());
    EXPECT_GT(stop - calls.rbegin(), dispose - calls.rbegin());  // Stop before DisposeBuffers
    // The one reference left is the fixture's own.
    EXPECT_EQ(driver_->References(), 1U);                        // the module let the driver go
    // A closed module answers at once that it is stopping, instead of waiting for a period that
    // will not come.
    EXPECT_EQ(module_->WaitForPeriod(), kLiveStopping);
}

TEST_F(HostAsioTest, AudioModesOfTheDevice) {
    driver_->Config().ioFormat = true;
    driver_->Config().dsd = true;
    // Replaces the whole list. 352800 serves mode 1 and 2822400 serves mode 2, while the 5644800
    // needed by mode 3 is absent.
    driver_->Config().rates = {48000, 352800, 2822400};
    ASSERT_EQ(Create(), 0);
    struct Case {
        LONG mode;
        BYTE supported;
        LONG result;
        const char16_t* reason;
    };
    // An unsupported mode is still a successful query: mode 3 returns 0 with a reason. Mode 5 is
    // outside the accepted range and returns an error.
    for (const Case c : {Case{0, 1, 0, u""}, Case{1, 1, 0, u""}, Case{2, 1, 0, u""},
                         Case{3, 0, 0, u"DSD128 not supported by the ASIO device\n"},
                         Case{5, 0, E_INVALIDARG, u"BAD ARGUMENT\n"}}) {
        // Starts at a value no case expects, so the check proves the output is written, even for
        // the bad argument.
        BYTE supported = 9;
        std::u16string reason;
        EXPECT_EQ(module_->IsAudioModeSupported(c.mode, &supported, &reason), c.result);
        EXPECT_EQ(supported, c.supported) << c.mode;
        EXPECT_EQ(reason, c.reason) << c.mode;
    }
    ULONG rate = 0;
    LONG mode = 7;
    EXPECT_EQ(module_->GetDeviceSamplingRate(&rate, &mode), 0);
    EXPECT_EQ(rate, 48000U);
    EXPECT_EQ(mode, 0);
    driver_->Fail("GetSampleRate", asio::ASE_NoClock);
    EXPECT_EQ(module_->GetDeviceSamplingRate(&rate, &mode), E_FAIL);
}

TEST(HostAsioRates, EngineAndDeviceRates) {
    // Modes 2, 3 and 4 multiply the engine rate by 8, 16 and 32, so 352800 * 16 = 5644800. An
    // engine rate of 48000 has no DSD counterpart and gives 0, and mode 1 passes the rate through.
    EXPECT_EQ(AsioEngineToDeviceRate(352800, 3), 5644800.0);
    EXPECT_EQ(AsioEngineToDeviceRate(48000, 2), 0.0);
    EXPECT_EQ(AsioEngineToDeviceRate(96000, 1), 96000.0);
    EXPECT_EQ(AsioDeviceToEngineRate(11289600, 4), 352800U);
    // 2822400 / 16 would be 176400, which is not the DSD engine rate, so the answer is 0.
    EXPECT_EQ(AsioDeviceToEngineRate(2822400, 3), 0U);
    // The fraction is cut off, not rounded, which would give 44101.
    EXPECT_EQ(AsioDeviceToEngineRate(44100.7, 0), 44100U);
    EXPECT_STREQ(AsioErrorText(asio::ASE_SUCCESS), "Error Success");
    EXPECT_STREQ(AsioErrorText(-42), "Error unknown");
}

}  // namespace
}  // namespace kivo
