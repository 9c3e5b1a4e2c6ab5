// The regression form of a fuzz target, for ctest and any compiler: every file of the seed
// corpus, then a bounded number of inputs mutated from them with a fixed seed, so that a run is
// the same every time. A finding aborts under the sanitizers like it would under libFuzzer.
//
//   <target> CORPUS_DIR [ITERATIONS] [SEED]

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr std::size_t kMaxInput = 128 * 1024;

// Pieces the readers care about, spliced in now and then.
const char* const kTokens[] = {"\r\n", "\r\n\r\n", "%", "%00", "%2f", "[", "]", "{", "}", "\"",
                               ":", "/", "?", "#", "..", "\n", "0", "-1", "4294967296",
                               "99999999999999999999", "Content-Length: ",
                               "Transfer-Encoding: chunked\r\n", "[?(@.id==", ")][0]", "$.",
                               "rtsp://", "[::1]", "a=", "m=audio ", "c=IN IP4 "};

std::string Mutate(std::string s, const std::vector<std::string>& seeds, std::mt19937& rng) {
    const int steps = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < steps; ++i) {
        const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 7) {
            case 0:  // flip a bit
                if (!s.empty()) s[rng() % s.size()] ^= static_cast<char>(1u << (rng() % 8));
                break;
            case 1:  // a random byte
                s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(rng()));
                break;
            case 2: {  // drop a run
                if (s.empty()) break;
                const std::size_t from = rng() % s.size();
                s.erase(from, 1 + rng() % std::min<std::size_t>(16, s.size() - from));
                break;
            }
            case 3:  // a token
                s.insert(at, kTokens[rng() % std::size(kTokens)]);
                break;
            case 4: {  // repeat a run
                if (s.empty()) break;
                const std::size_t from = rng() % s.size();
                const std::string run = s.substr(from, 1 + rng() % 64);
                const std::size_t times = 1 + rng() % 64;
                for (std::size_t t = 0; t < times && s.size() < kMaxInput; ++t) s.insert(at, run);
                break;
            }
            case 5: {  // splice another seed
                const std::string& other = seeds[rng() % seeds.size()];
                if (other.empty()) break;
                const std::size_t from = rng() % other.size();
                s.insert(at, other.substr(from, 1 + rng() % 256));
                break;
            }
            default:  // cut
                if (!s.empty()) s.resize(rng() % s.size());
                break;
        }
    }
    if (s.size() > kMaxInput) s.resize(kMaxInput);
    return s;
}

void Run(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [ITERATIONS] [SEED]\n", argv[0]);
        return 2;
    }
    const unsigned long iterations = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2000;
    const unsigned long seed = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> seeds;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (seeds.empty()) {
        std::fprintf(stderr, "%s: no seed in %s\n", argv[0], argv[1]);
        return 2;
    }
    for (const auto& s : seeds) Run(s);
    std::mt19937 rng(static_cast<uint32_t>(seed));
    for (unsigned long i = 0; i < iterations; ++i) Run(Mutate(seeds[rng() % seeds.size()], seeds, rng));
    std::printf("%zu seeds and %lu mutated inputs, no finding\n", seeds.size(), iterations);
    return 0;
}
