// The live module's buffer path per driver buffer (inputs converted, the period's outputs
// filled with silence, outputs converted; no engine behind it) beside a plain copy of the same
// device bytes in and out. The ratios are printed at the end.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kivo/livehost/asio_samples.h"
#include "kivo/livehost/host_asio.h"
#include "kivo/tmcontrol/host_base_control.h"
#include "platform/core/guid.h"
#include "platform/devices/asio/simulated_driver.h"
#include "platform/registry/registry.h"

namespace {

namespace asio = platform::asio;

// BufferPath sets up a CHostASIO module on a simulated driver and lets the driver switch buffers
// once per iteration, while PlainCopy moves as many device bytes with memcpy. Hive supplies the
// registry keys the set-up relies on, and a load hook hands the module the driver object made by
// the benchmark. Both benchmarks take block size, type index and channel count in that order.
// RatioReporter stores each time under the benchmark's full name and rebuilds those names to pair
// the two, so the arguments in main and the loops in PrintRatios must agree.
constexpr CLSID kBenchClsid{
    0x2B7E0D41, 0x5C93, 0x4A18, {0x8E, 0x06, 0x1F, 0x4D, 0x3A, 0x92, 0x6C, 0x57}};

// The owner the module is constructed with. Its overrides answer 0 and do nothing; GetLoad,
// GetCoreCount and GetEntryPoint leave their output arguments unwritten.
class Owner final : public kivo::CHostBaseControl {
public:
    Owner() : CHostBaseControl(64) {}
    LONG Attach(kivo::HostAttachCallback, void*, ULONG, ULONG, ULONG, ULONG, ULONG, ULONG,
                LONG) override {
        return 0;
    }
    LONG GetEntryPoint(ULONG, ULONG*) override { return 0; }
    LONG AddModule(ULONG, ULONG) override { return 0; }
    LONG RemoveModule(ULONG) override { return 0; }
    LONG ReplaceModule(ULONG, ULONG) override { return 0; }
    LONG ConnectPatch(ULONG, ULONG, LONG, ULONG) override { return 0; }
    LONG DisconnectPatch(ULONG, ULONG, LONG) override { return 0; }
    LONG ReconnectPatch(ULONG, ULONG, LONG, ULONG) override { return 0; }
    LONG GetLoad(ULONG, FLOAT*, FLOAT*) override { return 0; }
    LONG GetCoreCount(ULONG*) override { return 0; }
};

// A registry hive of the bench's own, listing the simulated driver.
struct Hive {
    // The process id in the name keeps two benches running at once out of each other's folder.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("asio-bench-" + std::to_string(getpid()));
    Hive() {
        std::filesystem::create_directories(dir);
        // Has to come before the first RegistryKey call, so that the keys below are created in the
        // bench's folder.
        setenv("TARN_REGISTRY_DIR", dir.c_str(), 1);
        platform::RegistryKey::LocalMachine()
            .Create(u"software\\asio\\Bench")
            .value.SetString(u"CLSID", platform::FormatGuidW(kBenchClsid));
        // The same CLSID is stored in two forms: as text in the driver list, and as its raw
        // sixteen bytes under the key that BufferPath opens for the module.
        const auto* bytes = reinterpret_cast<const BYTE*>(&kBenchClsid);
        platform::RegistryKey::CurrentUser()
            .Create(u"Software\\AsioBench\\ASIO")
            .value.SetBinary(u"ASIO Driver CLSID", std::span<const BYTE>(bytes, sizeof(CLSID)));
    }
    ~Hive() { std::filesystem::remove_all(dir); }
};

// Type index: 0 Int16, 1 Int24, 2 Float32, 3 DSD64 (least significant bit first).
constexpr std::int32_t kTypes[] = {asio::kAsioInt16, asio::kAsioInt24, asio::kAsioFloat32,
                                   asio::kAsioDsdInt8Lsb1};
// Shares its index with kTypes. A new type needs an entry in both, a further index in main and a
// higher bound in PrintRatios.
constexpr const char* kTypeNames[] = {"Int16", "Int24", "Float32", "DSD64"};

void BufferPath(benchmark::State& state) {
    // Static, so one hive serves all runs and its folder is removed when the process exits.
    static Hive hive;
    const auto block = static_cast<std::int32_t>(state.range(0));
    const std::int32_t type = kTypes[state.range(1)];
    const auto channels = static_cast<std::int32_t>(state.range(2));
    const bool dsd = type == asio::kAsioDsdInt8Lsb1;
    asio::SimulatedAsioConfig config;
    config.inputs = config.outputs = channels;
    config.sampleType = type;
    config.minimum = 16;
    config.maximum = 8192 * 8;
    // One device byte holds eight one-bit samples, so a block of 64 becomes a driver size of 512,
    // while the module must still report 64 below.
    config.preferred = dsd ? block * 8 : block;  // DSD sizes in bits
    config.ioFormat = dsd;
    config.dsd = dsd;
    config.rates = {48000, 2822400};
    // The bench keeps the reference it gets from new until the Release at the end; the load hook
    // adds a separate one for the module.
    auto* driver = new asio::CSimulatedAsioDriver(config);
    Owner owner;
    kivo::CHostASIO::Hooks hooks;
    hooks.load = [driver](const CLSID&) -> asio::IAsioDriver* {
        driver->AddRef();
        return driver;
    };
    hooks.box = [](const std::u16string&, const std::u16string&, UINT) {};
    hooks.report = [](DWORD) {};
    {
        // The enclosing braces destroy the module before that Release, so the driver outlives it.
        kivo::CHostASIO module(&owner, hooks);
        auto key = platform::RegistryKey::CurrentUser().Open(u"Software\\AsioBench");
        // For DSD the module's rate counts bytes: 2822400 / 8 = 352800. A block size other than
        // the requested one ends the run, because the ratio would compare unequal amounts of data.
        if (module.Create(dsd ? 352800 : 48000, dsd ? 2 : 0, &key.value) != 0 ||
            module.BlockSize() != static_cast<ULONG>(block)) {
            state.SkipWithError("module set-up failed");
        } else {
            std::int32_t half = 0;
            for (auto _ : state) {
                driver->SwitchBuffer(half);
                // Alternates 0, 1, 0, 1, as an ASIO driver does between the two halves of its
                // double buffer.
                half ^= 1;
            }
        }
    }
    driver->Release();
}

// The same device bytes copied into an engine-sized store and back.
void PlainCopy(benchmark::State& state) {
    const auto block = static_cast<std::size_t>(state.range(0));
    const std::int32_t type = kTypes[state.range(1)];
    const auto channels = static_cast<std::size_t>(state.range(2));
    const std::size_t bytes = kivo::AsioDeviceSampleBytes(type, type == kTypes[3] ? 2 : 0);
    // Inputs fill the first half and outputs the second. With 2 channels of 64 samples, the inputs
    // start at samples 0 and 64, the outputs at 128 and 192. The store has the same layout in
    // four-byte slots, so a device sample may not be wider than that.
    std::vector<std::uint8_t> device(2 * channels * block * bytes, 1);
    std::vector<std::uint32_t> store(2 * channels * block);
    for (auto _ : state) {
        for (std::size_t c = 0; c < channels; ++c) {
            std::memcpy(store.data() + c * block, device.data() + c * block * bytes, block * bytes);
        }
        // Reads the half of the store that the input loop does not write, so the two directions
        // touch separate memory.
        for (std::size_t c = 0; c < channels; ++c) {
            std::memcpy(device.data() + (channels + c) * block * bytes,
                        store.data() + (channels + c) * block, block * bytes);
        }
        // Together with ClobberMemory this makes the copied bytes count as used; otherwise the
        // compiler could drop the copies.
        benchmark::DoNotOptimize(device.data());
        benchmark::ClobberMemory();
    }
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
            // The adjusted time is in the run's own unit. 12.5 us / 1e6 * 1e9 gives 12500 ns, and
            // PrintRatios divides by 1e3 to show microseconds again.
            nanoseconds_[run.benchmark_name()] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
        }
    }
    void PrintRatios() const {
        std::printf("\n%-6s %-8s %-8s %12s %12s %8s\n", "block", "type", "channels", "buffer us",
                    "copy us", "ratio");
        for (long block : {64L, 1024L}) {
            for (long type = 0; type < 4; ++type) {
                for (long channels : {2L, 64L, 256L}) {
                    // Builds the suffix the library gives the arguments, such as "/64/1/2" for
                    // block 64, Int24 and 2 channels.
                    const std::string args = "/" + std::to_string(block) + "/" +
                                             std::to_string(type) + "/" + std::to_string(channels);
                    const auto path = nanoseconds_.find("BufferPath" + args);
                    const auto copy = nanoseconds_.find("PlainCopy" + args);
                    // A filtered or failed run leaves no entry, so its row is skipped, as is one
                    // whose copy time would make the division meaningless.
                    if (path == nanoseconds_.end() || copy == nanoseconds_.end() ||
                        copy->second <= 0.0) {
                        continue;
                    }
                    std::printf("%-6ld %-8s %-8ld %12.3f %12.3f %8.2f\n", block, kTypeNames[type],
                                channels, path->second / 1e3, copy->second / 1e3,
                                path->second / copy->second);
                }
            }
        }
    }

private:
    std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
    for (const char* name : {"BufferPath", "PlainCopy"}) {
        // The first letter chooses the function, so a further name starting with B would also run
        // BufferPath. The product gives 2 * 4 * 3 = 24 runs for each name.
        benchmark::RegisterBenchmark(name, name[0] == 'B' ? BufferPath : PlainCopy)
            ->ArgsProduct({{64, 1024}, {0, 1, 2, 3}, {2, 64, 256}})
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
