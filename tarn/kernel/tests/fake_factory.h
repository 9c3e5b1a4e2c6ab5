#pragma once
// A back-end that records every operation it receives, with its arguments as 64-bit words, and
// answers each with a result of its own, so a test sees that a call arrived unchanged.

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "tarn/kernel/factory.h"

namespace tarn::kernel::testing {

struct Call {
    std::string name;
    std::vector<std::uint64_t> args;
};

template <typename T>
std::uint64_t Word(T value) {
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<std::uintptr_t>(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        double d = value;
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return bits;
    } else {
        return static_cast<std::uint64_t>(value);
    }
}

// The answer a recorded operation gives: distinct per name.
inline HRESULT AnswerFor(const std::string& name) {
    std::uint32_t h = 2166136261u;
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return static_cast<HRESULT>(0xA0770000u | (h & 0xFFFFu));
}

class FakeFactory : public CAbstractFactory {
public:
    explicit FakeFactory(LONG platform);
    ~FakeFactory() override;

    LONG GetPlatformType() override;
    HRESULT Init(const FactoryInitArgs& args) override;

    // Records the call and gives the answer set for its name, else AnswerFor(name).
    HRESULT Record(const char* name, std::vector<std::uint64_t> args);
    template <typename... A>
    HRESULT Record(const char* name, std::tuple<A...> args) {
        std::vector<std::uint64_t> words;
        std::apply([&](auto... a) { (words.push_back(Word(a)), ...); }, args);
        return Record(name, std::move(words));
    }

    // Defined apart (fake_factory.cpp), so that the tests that include this compile them once.
#define TARN_FAKE_DECLARE(base, name, params, args) HRESULT name params override;
    TARN_FACTORY_FORWARDERS(TARN_FAKE_DECLARE)
    TARN_FACTORY_DSP_OPERATIONS(TARN_FAKE_DECLARE)
    TARN_FACTORY_DIRECT_IO_OPERATIONS(TARN_FAKE_DECLARE)
    TARN_FACTORY_MANAGER_OPERATIONS(TARN_FAKE_DECLARE)
#undef TARN_FAKE_DECLARE

    HRESULT GetSyncSource(tagTarnSyncSource*) override;
    HRESULT IsSyncSourceSupported(tagTarnDCInputSelection, tagTarnSyncSource, LONG*) override;
    HRESULT GetSyncSourceName(tagTarnSyncSource, LPWSTR*) override;
    HRESULT GetSupportedSyncSources(tagTarnSyncSource**, ULONG*) override;
    HRESULT GetDCName(LPWSTR*) override;
    HRESULT SetSamplingRate(tagTarnSamplingRate rate, tagTarnAudioMode mode,
                            tagTarnAudioDataFormat in, tagTarnAudioDataFormat out) override;
    HRESULT EnumerateResources(ULONG inputs, ULONG outputs, ULONG a, ULONG b, ULONG c, ULONG d,
                               LONG studioType) override;

    // The timecode worker's source: the test signals the event and says what the record holds.
    HRESULT ReadTimeCode(TimeCodeRecord* record) override;
    void SignalTimeCode();

    LONG platform_;
    HRESULT initResult = S_OK;
    bool withControl = true;
    std::unique_ptr<CHostBaseControl> control;
    FactoryInitArgs initArgs;
    std::vector<Call> calls;
    // Answers that replace AnswerFor, by operation.
    std::map<std::string, HRESULT> answers;
    bool fillTimeCode = false;
    TimeCodeRecord timeCode{};
    std::function<void()> onDestroy;
    // Sees every recorded call as it arrives (a log shared by several objects).
    std::function<void(const Call&)> onCall;
};

}  // namespace tarn::kernel::testing
