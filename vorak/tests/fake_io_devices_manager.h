#pragma once
// An I/O devices manager for the controller's tests: a few lives in core memory, descriptions
// that say which live they describe, and a record of what the controller asked of it.

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "vorak/core_address.h"
#include "vorak/io_devices_manager.h"

namespace vorak::test {

struct FakeIODevicesLog {
    std::vector<std::string> calls;
    std::vector<BYTE> configuration;
    BYTE setup[kIODevicesSetupSize] = {};
    WORD frameSize = 0;
    // The last I/O device command.
    BYTE node = 0, address1 = 0, address2 = 0, subCode = 0;
    DWORD code = 0;
    LONG argument = 0;
    std::vector<BYTE> input;
    WORD outputLength = 0;
    // The overload flag the load query reports, and how often it was read set.
    bool overloaded = false;
    int overloadReads = 0;
};

class FakeIODevicesManager final : public IRtxIODevicesManager {
public:
    static constexpr DWORD kLivesIn = 4;
    static constexpr DWORD kLivesOut = 3;
    static constexpr DWORD kMonitors = 2;
    static constexpr DWORD kFormatBase = 0x100;

    FakeIODevicesManager(FakeIODevicesLog& log, HRESULT initResult = S_OK)
        : log_(log), initResult_(initResult) {
        lives_ = CCoreBlock::Allocate((kLivesIn + kLivesOut + kMonitors) * kLiveEntrySize);
        // Each live's second word is its format: kFormatBase plus its place in the block.
        for (DWORD i = 0; i < kLivesIn + kLivesOut + kMonitors; ++i) {
            const DWORD format = kFormatBase + i;
            std::memcpy(Live(i) + 4, &format, 4);
        }
    }
    ~FakeIODevicesManager() override { log_.calls.push_back("destroyed"); }

    HRESULT Init(std::span<const BYTE> configuration, const BYTE (&setup)[kIODevicesSetupSize],
                 WORD frameSize) override {
        log_.calls.push_back("Init");
        log_.configuration.assign(configuration.begin(), configuration.end());
        std::memcpy(log_.setup, setup, sizeof setup);
        log_.frameSize = frameSize;
        return initResult_;
    }
    HRESULT Start() override {
        log_.calls.push_back("Start");
        return S_OK;
    }
    void Stop() override { log_.calls.push_back("Stop"); }
    void Uninit() override { log_.calls.push_back("Uninit"); }

    DWORD GetLivesInCount() const override { return kLivesIn; }
    DWORD GetLivesOutCount() const override { return kLivesOut; }
    DWORD GetMonitorsCount() const override { return kMonitors; }
    const void* GetLivesInRouter(DWORD index) const override {
        return index < kLivesIn ? Live(index) : nullptr;
    }
    const void* GetLivesOutRouter(DWORD index) const override {
        return index < kLivesOut ? Live(kLivesIn + index) : nullptr;
    }
    const void* GetMonitorRouter(DWORD index) const override {
        return index < kMonitors ? Live(kLivesIn + kLivesOut + index) : nullptr;
    }

    HRESULT GetLiveInInfo(DWORD index, BYTE (&info)[kLiveInfoSize]) override {
        return Describe('I', index, info);
    }
    HRESULT GetLiveOutInfo(DWORD index, BYTE (&info)[kLiveInfoSize]) override {
        return Describe('O', index, info);
    }
    HRESULT GetMonitorInfo(DWORD index, BYTE (&info)[kLiveInfoSize]) override {
        return Describe('M', index, info);
    }
    HRESULT GetDevicesInfo(BYTE (&info)[kIODevicesInfoSize]) override {
        info[0] = 1;
        info[kIODevicesInfoSize - 1] = 0xDE;
        return S_OK;
    }

    HRESULT SendIODeviceIOControl(BYTE node, BYTE address1, BYTE address2, DWORD code,
                                  BYTE subCode, const BYTE* input, WORD inputLength,
                                  BYTE* output, WORD outputLength, LONG argument) override {
        log_.node = node;
        log_.address1 = address1;
        log_.address2 = address2;
        log_.code = code;
        log_.subCode = subCode;
        log_.argument = argument;
        log_.input.assign(input, input + inputLength);
        log_.outputLength = outputLength;
        // Answers every byte asked for: the input reversed, then 0xEE.
        for (WORD i = 0; i < outputLength; ++i) {
            output[i] = i < inputLength ? input[inputLength - 1 - i] : 0xEE;
        }
        return node == 254 ? E_NOTIMPL : S_OK;
    }

    bool IsOverloaded() const override { return log_.overloaded; }
    void CountOverloadRead() override { ++log_.overloadReads; }

    BYTE* Live(DWORD place) const {
        return static_cast<BYTE*>(lives_->Data()) + place * kLiveEntrySize;
    }

private:
    HRESULT Describe(char kind, DWORD index, BYTE (&info)[kLiveInfoSize]) {
        info[0] = static_cast<BYTE>(kind);
        info[1] = static_cast<BYTE>('0' + index);
        info[kLiveInfoSize - 1] = 1;  // valid
        return S_OK;
    }

    FakeIODevicesLog& log_;
    HRESULT initResult_;
    std::unique_ptr<CCoreBlock> lives_;
};

inline IODevicesManagerFactory FakeIODevicesFactory(FakeIODevicesLog& log,
                                                    HRESULT initResult = S_OK) {
    return [&log, initResult] {
        return std::make_unique<FakeIODevicesManager>(log, initResult);
    };
}

}  // namespace vorak::test
