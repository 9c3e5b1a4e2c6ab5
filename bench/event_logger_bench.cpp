// The library's event log: LogEvent at 1 and 8 threads beside a std::mutex guarding a
// std::vector append of the same 20-byte record, and the trace text of 1 M records written to a
// file beside fprintf of the same lines. The ratios (event log / reference) are printed at the
// end.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sync/clock.h"
#include "vncommon/utilities/event_logger.h"

namespace {

using namespace channel;

// Measures two hot paths, each beside a plain reference: appending one record from 1 or 8 threads,
// and turning a fixed array of records into text. Each append run starts from an emptied log or
// vector, which thread 0 prepares before the timed loop opens; the text runs share one array built
// a single time. RatioReporter keeps the seconds per operation under the benchmark's name as
// results come in, and main asks it for the ratios after the last run.
constexpr DWORD kRecords = 1 << 20;

// Big enough that no run fills it: each run starts a fresh log.
CVNEventLogger& Logger() {
    static CVNEventLogger logger(64u << 20);
    return logger;
}

void LogEventBench(benchmark::State& state) {
    CVNEventLogger& logger = Logger();
    // The library holds the threads at the start of the timed loop until all have arrived, so
    // thread 0 can reset the shared log here while no other thread is logging.
    if (state.thread_index() == 0) {
        logger.Stop();
        logger.Start();
    }
    LONG i = 0;
    for (auto _ : state) {
        ++i;
        benchmark::DoNotOptimize(logger.LogEvent(500, i & 1, 0, i));
    }
    if (state.thread_index() == 0 && logger.IsBufferFull() != 0)
        state.SkipWithError("the log filled up");
}

std::mutex g_vectorLock;
std::vector<VNEventRecord> g_vector;

void MutexVectorBench(benchmark::State& state) {
    if (state.thread_index() == 0) {
        std::lock_guard lock(g_vectorLock);
        g_vector.clear();
        // Room for 67,108,864 records, so push_back does not reallocate in the timed loop until a
        // run passes that count. clear() keeps the capacity for later runs.
        g_vector.reserve(64u << 20);
    }
    LONG i = 0;
    for (auto _ : state) {
        // The clock too, as LogEvent reads it.
        VNEventRecord r{};
        r.time = platform::CounterToMicroseconds(platform::PerformanceCounter());
        r.id = 500;
        r.kind = kEventRecordEvent;
        r.start = static_cast<BYTE>(++i & 1);
        r.value = static_cast<DWORD>(i);
        // Taken only after the record is filled, so the clock read stays outside the critical
        // section and the threads contend for the append alone.
        std::lock_guard lock(g_vectorLock);
        g_vector.push_back(r);
    }
}

// A million records of every kind in turn, as a log holds them.
const std::vector<VNEventRecord>& Records() {
    static const std::vector<VNEventRecord> records = [] {
        std::vector<VNEventRecord> r(kRecords);
        // The moduli make id, kind, start and descriptor repeat together every 48 records, while
        // time and value keep rising. Record 17, for example, has time 1045.3339, id 501, kind 2,
        // start 1 and descriptor 1.
        for (DWORD i = 0; i < kRecords; ++i) {
            r[i].time = 1000.0 + i * 2.6667;
            r[i].id = 500 + static_cast<LONG>(i % 4);
            r[i].kind = static_cast<BYTE>(i % 3);
            r[i].start = static_cast<BYTE>(i % 2);
            r[i].descriptor = static_cast<WORD>(i % 16);
            r[i].value = i;
        }
        return r;
    }();
    return records;
}

std::FILE* Sink() {
    return std::fopen("/dev/null", "w");
}

void WriteTraceBench(benchmark::State& state) {
    const auto& records = Records();
    for (auto _ : state) {
        std::FILE* file = Sink();
        WriteTdiEvents(file, reinterpret_cast<const BYTE*>(records.data()), kRecords);
        std::fclose(file);
    }
}

// The same lines with fprintf, record by record.
void FprintfBench(benchmark::State& state) {
    const auto& records = Records();
    for (auto _ : state) {
        std::FILE* file = Sink();
        for (const VNEventRecord& r : records) {
            const double time = r.time;
            switch (r.kind) {
                case kEventRecordEvent:
                    if (r.start != 0) {
                        std::fprintf(file, "STA 8 %d %f\n", r.id, time);
                        // Descriptor 0 writes no line here and others print one lower, so 5 prints
                        // 4. In Records() a started record has an odd index and hence an odd
                        // descriptor, so the test passes for each of them.
                        if (r.descriptor != 0)
                            std::fprintf(file, "DSC 3 %d %d\n", r.id, r.descriptor - 1);
                        std::fprintf(file, "DSC 0 %d 0x%x\n", r.id, r.value);
                    } else {
                        std::fprintf(file, "STO 8 %d %f\n", r.id, time);
                    }
                    break;
                case kEventRecordValue:
                    std::fprintf(file, "OCC 7 %d %f\n", r.id, time);
                    std::fprintf(file, "DNM 0 %d Value\n", r.id);
                    std::fprintf(file, "DSC 0 %d 0x%x\n", r.id, r.value);
                    break;
                default:
                    std::fprintf(file, r.start != 0 ? "STA 3 %d %f %d\n" : "STO 3 %d %f %d\n", r.id,
                                 time, static_cast<LONG>(r.value));
                    break;
            }
        }
        std::fclose(file);
    }
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Stores seconds after printing the usual table. At 2.5 ms per trace GetAdjustedRealTime gives
    // 2.5 and the multiplier is 1000, so 0.0025 is kept.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            // Per operation: a record logged, or a whole trace written.
            const double seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            times_[run.benchmark_name()] = seconds;
        }
    }

    void PrintRatios() const {
        const std::pair<const char*, const char*> pairs[] = {
            {"LogEvent/real_time/threads:1", "MutexVectorAppend/real_time/threads:1"},
            {"LogEvent/real_time/threads:8", "MutexVectorAppend/real_time/threads:8"},
            {"WriteTdiEvents", "Fprintf"},
        };
        std::printf("\n%-30s %14s %14s %8s\n", "", "event log", "reference", "ratio");
        for (const auto& [ours, reference] : pairs) {
            const auto a = Find(ours);
            const auto b = Find(reference);
            if (a <= 0 || b <= 0) continue;
            std::printf("%-30s %14.3g %14.3g %8.2f\n", ours, a, b, a / b);
        }
    }

private:
    // Returns the first match in the map's sorted order, so a prefix must single out one
    // benchmark: "threads:1" would also match a run with 16 threads. Zero stands for not found and
    // makes PrintRatios skip the row.
    double Find(const std::string& prefix) const {
        for (const auto& [name, seconds] : times_)
            if (name.rfind(prefix, 0) == 0) return seconds;
        return 0;
    }
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // Threads and UseRealTime extend the name, as in "LogEvent/real_time/threads:8", and
    // PrintRatios looks for those strings. A new thread count needs its own pair there.
    for (int threads : {1, 8}) {
        benchmark::RegisterBenchmark("LogEvent", LogEventBench)->Threads(threads)->UseRealTime();
        benchmark::RegisterBenchmark("MutexVectorAppend", MutexVectorBench)
            ->Threads(threads)
            ->UseRealTime();
    }
    benchmark::RegisterBenchmark("WriteTdiEvents", WriteTraceBench)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Fprintf", FprintfBench)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
