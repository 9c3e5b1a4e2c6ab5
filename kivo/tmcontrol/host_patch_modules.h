#pragma once
// Where a studio's signals enter and leave its kernel graph: the input patch (a source per
// strip), the input bus patch (a source per bus), the pre-mix and post-mix output patches (taps
// of the strips before the mix and of the buses after it, two groups each), the output patch
// gain (bus master gains, output slot gains and four output slots a bus), the direct-record patch
// and the insert patches. Each builds dsp's record(s) in the studio's kernel state; a patch entry
// is a word that the back-end's patching fills with the address of a source or target entry.
//
// Every call answers 41 (with the module's message on standard output) before Init. Group
// arguments other than 0 and 1, a flag other than 0 and an element index at or above the count
// answer 160; level indices out of range answer 40. The input patch, the input bus patch and the
// post-mix patch take their line tables from the mixer's record and answer 8 without it.

#include <cstdint>
#include <memory>

#include "dsp/kernel/level_meters.h"
#include "dsp/kernel/patches.h"
#include "kivo/tmcontrol/host_kernel.h"
#include "kivo/tmcontrol/host_module_records.h"

namespace kivo {

// Resource kinds and direction codes the modules report.
enum HostResourceKind : std::uint32_t {
    kResourceInputPatch = 2,
    kResourcePreMixGroup0 = 3,
    kResourcePreMixGroup1 = 4,
    kResourceInputBusPatch = 5,
    kResourcePostMixGroup0 = 6,
    kResourcePostMixGroup1 = 7,
    kResourceOutputSlot = 8,
    kResourceDirectRecordIn = 14,
    kResourceDirectRecordOut = 15,
    kResourceStudioOutputBus = 16,
    kResourceInsertSendTarget = 18,
    kResourceInsertSendSource = 19,
    kResourceInsertReturnTarget = 20,
    kResourceInsertReturnSource = 21,
};
inline constexpr std::uint32_t kDirectionTarget = 0;
inline constexpr std::uint32_t kDirectionSource = 1;
inline constexpr std::uint32_t kDirectionRouterEntry = 2;
inline constexpr std::int32_t kAnyRate = -1;
// The engine's offset selector of a studio's output buses.
inline constexpr std::uint32_t kOffsetStudioOutputBus = 13;

// ---- input patch ----------------------------------------------------------------------------

class CHostInPatchModule final : public CHostServiceModule {
public:
    explicit CHostInPatchModule(CHostKernel* kernel);
    ~CHostInPatchModule() override;
    std::uint32_t GetKind() override { return kModuleInPatch; }
    std::int32_t Init(std::uint32_t routine) override;
    std::int32_t Uninit() override;
    std::int32_t EnumParameters(HostResourceCallback callback, void* user) override;

    // With the summing blocks (format bit 0x1000) these reach a strip's first source.
    std::int32_t SetPatch(std::uint32_t strip, std::uint32_t value);
    std::int32_t GetPatch(std::uint32_t strip, std::uint32_t* value);
    std::int32_t SynchronizeLevels();
    std::int32_t GetLevel(std::uint32_t strip, float* level);

    dsp::InputPatchRecord* Record() const { return record_; }

private:
    std::uint32_t* PatchWord(std::uint32_t strip) const;
    void Release();

    CHostRecordBlocks blocks_;
    std::uint32_t handle_ = 0;
    dsp::InputPatchRecord* record_ = nullptr;
    std::uint32_t strips_ = 0;
    std::uint32_t* patch_ = nullptr;
    std::uint32_t* sums_ = nullptr;  // 64 a strip, or null
    const float* levels_ = nullptr;
    std::unique_ptr<float[]> hostLevels_;
};

// ---- input bus patch ------------------------------------------------------------------------

class CHostInPatchBusModule final : public CHostServiceModule {
public:
    explicit CHostInPatchBusModule(CHostKernel* kernel);
    ~CHostInPatchBusModule() override;
    std::uint32_t GetKind() override { return kModuleInPatchBus; }
    std::int32_t Init(std::uint32_t routine) override;
    std::int32_t Uninit() override;
    std::int32_t EnumParameters(HostResourceCallback callback, void* user) override;

    std::int32_t SetPatch(std::uint32_t bus, std::uint32_t value);
    std::int32_t GetPatch(std::uint32_t bus, std::uint32_t* value);

    dsp::PlainPatchRecord* Record() const { return record_; }

private:
    void Release();

    CHostRecordBlocks blocks_;
    std::uint32_t handle_ = 0;
    dsp::PlainPatchRecord* record_ = nullptr;
    std::uint32_t buses_ = 0;
    std::uint32_t* patch_ = nullptr;
};

// ---- pre-mix and post-mix output patches ----------------------------------------------------

// Two groups of taps over one kind of channel (strips before the mix, buses after it).
class CHostOutPatchGroups : public CHostServiceModule {
public:
    std::int32_t Uninit() override;
    std::int32_t EnumParameters(HostResourceCallback callback, void* user) override;

    std::int32_t SetPatch(std::uint32_t group, std::uint32_t flag, std::uint32_t channel,
                          std::uint32_t value);
    std::int32_t GetPatch(std::uint32_t group, std::uint32_t flag, std::uint32_t channel,
                          std::uint32_t* value);
    // 160 for a bad group, 40 for a channel out of range.
    std::int32_t GetLevel(std::uint32_t group, std::uint32_t channel, float* level);
    std::int32_t SynchronizeLevels(std::uint32_t group);

    dsp::OutputPatchRecord* Record(std::uint32_t group) const {
        return group < 2 ? groups_[group].record : nullptr;
    }

protected:
    CHostOutPatchGroups(CHostKernel* kernel, const char* prefix, std::uint32_t resourceKind0,
                        std::uint32_t dsp::KernelEngineState::*slot0,
                        std::uint32_t dsp::KernelEngineState::*slot1);
    ~CHostOutPatchGroups() override;

    struct Group {
        std::uint32_t handle = 0;
        dsp::OutputPatchRecord* record = nullptr;
        std::uint32_t* patch = nullptr;
        const float* levels = nullptr;
        std::unique_ptr<float[]> hostLevels;
    };
    // Builds both records over `count` channels: each group's record, patch table and DXD
    // meters; `fill` then sets what differs. 8 when memory runs out (nothing kept).
    template <class Fill>
    std::int32_t Build(std::uint32_t routine, std::uint32_t count, std::uint32_t levelStart,
                       Fill fill);
    bool Ready() const { return groups_[0].record != nullptr; }
    std::int32_t CheckGroup(std::uint32_t group, std::uint32_t flag, std::uint32_t channel);
    virtual void Forget() {}
    void Release();

    const char* const prefix_;
    const std::uint32_t resourceKind0_;
    std::uint32_t dsp::KernelEngineState::*const slots_[2];
    CHostRecordBlocks blocks_;
    std::uint32_t count_ = 0;
    Group groups_[2];
};

class CHostPreMixOutPatchModule final : public CHostOutPatchGroups {
public:
    explicit CHostPreMixOutPatchModule(CHostKernel* kernel);
    ~CHostPreMixOutPatchModule() override;
    std::uint32_t GetKind() override { return kModulePreMixOutPatch; }
    std::int32_t Init(std::uint32_t routine) override;

    // 160 for a delay below 0 or longer than the strip lines can serve.
    std::int32_t SetStripDelay(std::uint32_t strip, std::int32_t delay);
    std::int32_t GetStripDelay(std::uint32_t strip, std::int32_t* delay);

private:
    void Forget() override;

    std::uint32_t* delays_ = nullptr;
    std::unique_ptr<std::int32_t[]> hostDelays_;
};

class CHostPostMixOutPatchModule final : public CHostOutPatchGroups {
public:
    explicit CHostPostMixOutPatchModule(CHostKernel* kernel);
    ~CHostPostMixOutPatchModule() override;
    std::uint32_t GetKind() override { return kModulePostMixOutPatch; }
    std::int32_t Init(std::uint32_t routine) override;

    // 160 for a bad group or an index above the bus count.
    std::int32_t SetBusPartition(std::uint32_t group, std::uint32_t index);
};

// ---- output patch gain ----------------------------------------------------------------------

class CHostOutPatchGainModule final : public CHostServiceModule {
public:
    explicit CHostOutPatchGainModule(CHostKernel* kernel);
    ~CHostOutPatchGainModule() override;
    std::uint32_t GetKind() override { return kModuleOutPatchGain; }
    std::int32_t Init(std::uint32_t routine) override;
    std::int32_t Uninit() override;
    std::int32_t EnumParameters(HostResourceCallback callback, void* user) override;

    // 160 for a slot above 3 or a bus out of range.
    std::int32_t SetOutputSlot(std::uint32_t slot, std::uint32_t bus, std::uint32_t value);
    std::int32_t GetOutputSlot(std::uint32_t slot, std::uint32_t bus, std::uint32_t* value);
    // 40 for a bus out of range.
    std::int32_t SetMasterGainRamped(std::uint32_t bus, float gain, std::uint32_t rampLength);
    std::int32_t GetMasterGain(std::uint32_t bus, float* gain);
    // Only slot 0 has a gain: any other slot, or a bus out of range, answers 40.
    std::int32_t SetOutputSlotGainRamped(std::uint32_t bus, std::uint32_t slot, float gain,
                                         std::uint32_t rampLength);
    std::int32_t GetOutputSlotGain(std::uint32_t bus, std::uint32_t slot, float* gain);
    // 160 for an index above the bus count.
    std::int32_t SetBusPartition(std::uint32_t index, std::uint32_t flag);
    // Kind 13 and the bus for one of the output router entries, else 7 and 0.
    std::int32_t IdentifyBuffer(const void* address, std::uint32_t* kind, std::uint32_t* index);

    dsp::OutputPatchGainRecord* Record() const { return record_; }
    dsp::LiveEntry* RouterEntry(std::uint32_t bus) const {
        return bus < buses_ ? routers_ + bus : nullptr;
    }

private:
    void Release();

    CHostRecordBlocks blocks_;
    std::uint32_t handle_ = 0;
    dsp::OutputPatchGainRecord* record_ = nullptr;
    std::uint32_t buses_ = 0;
    std::uint32_t* slots_ = nullptr;
    float* masterTargets_ = nullptr;
    float* masterSteps_ = nullptr;
    float* masterGains_ = nullptr;
    float* slotTargets_ = nullptr;
    float* slotSteps_ = nullptr;
    float* slotGains_ = nullptr;
    dsp::LiveEntry* routers_ = nullptr;
    std::unique_ptr<float[]> hostMaster_;
    std::unique_ptr<float[]> hostSlot_;
};

// ---- direct record --------------------------------------------------------------------------

class CHostDirectRecordPatchModule final : public CHostServiceModule {
public:
    explicit CHostDirectRecordPatchModule(CHostKernel* kernel);
    ~CHostDirectRecordPatchModule() override;
    std::uint32_t GetKind() override { return kModuleDirectRecordPatch; }
    std::int32_t Init(std::uint32_t routine) override;
    std::int32_t Uninit() override;
    std::int32_t EnumParameters(HostResourceCallback callback, void* user) override;

    // A non-zero side names the record inputs, 0 the record outputs.
    std::int32_t SetEntry(std::uint32_t side, std::uint32_t strip, std::uint32_t value);
    std::int32_t GetEntry(std::uint32_t side, std::uint32_t strip, std::uint32_t* value);

    dsp::PlainPatchRecord* Record() const { return record_; }

private:
    void Release();

    CHostRecordBlocks blocks_;
    std::uint32_t handle_ = 0;
    dsp::PlainPatchRecord* record_ = nullptr;
    std::uint32_t strips_ = 0;
    std::uint32_t* inputs_ = nullptr;
    std::uint32_t* outputs_ = nullptr;
};

// ---- insert patch ---------------------------------------------------------------------------

// The send side runs over the strips, the return side over the buses.
class CHostInsertPatchModule final : public CHostServiceModule {
public:
    enum class Side { Send, Return };
    CHostInsertPatchModule(CHostKernel* kernel, Side side);
    ~CHostInsertPatchModule() override;
    std::uint32_t GetKind() override {
        return side_ == Side::Send ? kModuleInsertSend : kModuleInsertReturn;
    }
    std::int32_t Init(std::uint32_t routine) override;
    std::int32_t Uninit() override;
    std::int32_t EnumParameters(HostResourceCallback callback, void* user) override;

    std::int32_t SetInsertMode(std::uint32_t mode);
    std::int32_t GetInsertMode(std::uint32_t* mode);

    dsp::InsertPatchRecord* Record() const { return record_; }

private:
    std::uint32_t dsp::KernelEngineState::*Slot() const;
    void Release();

    const Side side_;
    CHostRecordBlocks blocks_;
    std::uint32_t handle_ = 0;
    dsp::InsertPatchRecord* record_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t* sendTargets_ = nullptr;
    std::uint32_t* returnSources_ = nullptr;
};

}  // namespace kivo
