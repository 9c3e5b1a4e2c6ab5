// The HTTP/RTSP request reader fed a 64 KB body as a connection receives it, 4 KB at a time:
// once in one-byte chunks ("Chunked1Byte", six wire bytes a body byte), once in chunks of 1 to
// 4 bytes in turn ("ChunkedVaried", no two alike in a row, so no run of one size to follow)
// and once with a Content-Length ("Sized"). Each counts body bytes a second and wire bytes a
// second; "wire_bytes" and "examined" show the bytes fed and the bytes the reader looked at.
// The reader's work follows the bytes sent: a wire byte of a chunked body costs a small
// multiple of one of the sized body, however finely the body is cut.
#include <benchmark/benchmark.h>

#include "platform/sdk/httprtsp/message.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kBody = 64 * 1024;
constexpr std::size_t kRead = 4096;

std::string ChunkedRequest() {
    std::string text = "POST /cometd HTTP/1.1\r\nHost: node\r\nTransfer-Encoding: chunked\r\n\r\n";
    text.reserve(text.size() + kBody * 6 + 5);
    for (std::size_t i = 0; i < kBody; ++i) text += "1\r\nx\r\n";
    return text + "0\r\n\r\n";
}

std::string VariedRequest() {
    std::string text = "POST /cometd HTTP/1.1\r\nHost: node\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t body = 0, size = 1; body < kBody; body += size, size = size % 4 + 1) {
        size = std::min(size, kBody - body);
        text += std::to_string(size) + "\r\n" + std::string(size, 'x') + "\r\n";
    }
    return text + "0\r\n\r\n";
}

std::string SizedRequest() {
    return "POST /cometd HTTP/1.1\r\nHost: node\r\nContent-Length: " + std::to_string(kBody) +
           "\r\n\r\n" + std::string(kBody, 'x');
}

void Feed(benchmark::State& state, const std::string& text) {
    const httprtsp::limits bounds;  // a body bound of 64 KB, as the node has
    std::size_t examined = 0;
    for (auto _ : state) {
        httprtsp::request_reader reader(bounds);
        httprtsp::request out;
        httprtsp::parse_status status = httprtsp::parse_status::incomplete;
        for (std::size_t at = 0; at < text.size(); at += kRead) {
            reader.append(std::string_view(text).substr(at, kRead));
            status = reader.next(out);
            if (status != httprtsp::parse_status::incomplete) break;
        }
        if (status != httprtsp::parse_status::complete || out.body.size() != kBody) {
            state.SkipWithError("the request was not read whole");
            return;
        }
        examined = reader.examined();
        benchmark::DoNotOptimize(out.body.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBody));
    state.counters["wire_bytes"] = static_cast<double>(text.size());
    state.counters["wire_bytes_per_second"] = benchmark::Counter(
        static_cast<double>(text.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["examined"] = static_cast<double>(examined);
}

void Chunked1Byte(benchmark::State& state) {
    static const std::string text = ChunkedRequest();
    Feed(state, text);
}

void ChunkedVaried(benchmark::State& state) {
    static const std::string text = VariedRequest();
    Feed(state, text);
}

void Sized(benchmark::State& state) {
    static const std::string text = SizedRequest();
    Feed(state, text);
}

BENCHMARK(Chunked1Byte)->Unit(benchmark::kMicrosecond);
BENCHMARK(ChunkedVaried)->Unit(benchmark::kMicrosecond);
BENCHMARK(Sized)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
