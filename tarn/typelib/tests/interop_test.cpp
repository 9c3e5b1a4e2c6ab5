// A host written in C, compiled against widl's tables, calling C++ objects of the library: the
// arguments (64-bit positions, GUIDs by value, pointer-sized values, timecode byte arrays, floats
// and flag enumerations) must arrive as sent.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "c_client.h"
#include "tarn/typelib/tarnlib.h"

namespace {

// Keeps whatever a client stores in public fields, so a test can inspect the result without going
// back through the interface. Tests create it as a local variable, and the reference count is
// bookkeeping only.
class AudioData final : public ITarnAudioData2 {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        // One pointer answers all three identifiers because ITarnAudioData2 extends
        // ITarnAudioData, whose slots come first in the same table.
        if (riid == IID_IUnknown || riid == IID_ITarnAudioData || riid == IID_ITarnAudioData2) {
            *ppv = static_cast<ITarnAudioData2*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    // Reaching zero deletes nothing, since the test owns the object on its stack.
    ULONG Release() override { return --refs_; }

    HRESULT GetDataType(tagTarnStreamDataType* p) override { return Out(p, TarnSDT_32BIT); }
    HRESULT GetSAC(LONGLONG* p) override { return Out(p, sac_); }
    HRESULT GetLength(ULONG* p) override { return Out(p, length_); }
    HRESULT GetData(void** p) override { return Out(p, static_cast<void*>(samples_.data())); }
    HRESULT SetSAC(LONGLONG v) override { return In(sac_, v); }
    HRESULT SetLength(ULONG v) override { return In(length_, v); }
    HRESULT SetTicket(GUID v) override { return In(ticket_, v); }
    HRESULT GetTicket(GUID* p) override { return Out(p, ticket_); }
    HRESULT SetUserParam(ULONG_PTR v) override { return In(user_, v); }
    HRESULT GetUserParam(ULONG_PTR* p) override { return Out(p, user_); }

    ULONG refs() const { return refs_; }
    LONGLONG sac_ = 0;
    ULONG length_ = 0;
    GUID ticket_ = GUID_NULL;
    ULONG_PTR user_ = 0;

private:
    template <typename T, typename V>
    static HRESULT Out(T* p, V value) {
        if (!p) return E_INVALIDARG;
        *p = value;
        return S_OK;
    }
    // T is deduced from both arguments, so a setter whose parameter type differs from its field's
    // type does not compile.
    template <typename T>
    static HRESULT In(T& field, T value) {
        field = value;
        return S_OK;
    }

    // Starts at one for the test's own reference; a client that releases what it acquired brings
    // it back to one.
    std::atomic<ULONG> refs_{1};
    std::array<float, 480> samples_{};
};

// One record serves all three callbacks; members that a callback does not carry keep their
// defaults.
struct SynchroCall {
    std::string_view method;
    tagTarnSyncMode mode = TarnSM_STOP;
    std::array<LONGLONG, 3> stamps{};
    std::array<BYTE, 8> ltc{};
    std::array<BYTE, 8> vitc{};
    ULONG count = 0;
    FLOAT ratio = 0;
    tagTarnChasingStatus status = TarnCS_CHASING;
};

class SynchroSink final : public ITarnSynchroAdviseSink {
public:
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }

    HRESULT OnTcInterrupt(tagTarnSyncMode nSyncMode, LONGLONG nLXIStamp, LONGLONG nLRIStamp,
                          LONGLONG nVLIStamp, BYTE LTCInBuffer[8], BYTE VITCInBuffer[8],
                          ULONG uTCIntCount) override {
        SynchroCall c{"OnTcInterrupt", nSyncMode, {nLXIStamp, nLRIStamp, nVLIStamp}};
        // An array parameter is really a pointer, so the length has to be written out. Copying
        // keeps the bytes after the caller's buffers are gone.
        std::memcpy(c.ltc.data(), LTCInBuffer, 8);
        std::memcpy(c.vitc.data(), VITCInBuffer, 8);
        c.count = uTCIntCount;
        calls.push_back(c);
        return S_OK;
    }
    HRESULT AutoSetMode(tagTarnSyncMode nSyncMode, FLOAT fSpeedRatio) override {
        SynchroCall c{"AutoSetMode", nSyncMode};
        c.ratio = fSpeedRatio;
        calls.push_back(c);
        return S_OK;
    }
    HRESULT OnChasing(tagTarnChasingStatus nChasingStatus, tagTarnSyncMode nSyncMode,
                      FLOAT fSpeedRatio) override {
        SynchroCall c{"OnChasing", nSyncMode};
        c.ratio = fSpeedRatio;
        c.status = nChasingStatus;
        calls.push_back(c);
        return S_OK;
    }

    std::vector<SynchroCall> calls;
};

TEST(InteropTest, HostInCFillsAndReadsAudioData) {
    AudioData data;
    ASSERT_EQ(tarn_c_client_fill_audio_data(static_cast<ITarnAudioData2*>(&data)), 1);
    // The value needs more than 32 bits and is negative, so a cut to 32 bits or a lost sign would
    // show.
    EXPECT_EQ(data.sac_, -0x123456789ALL);
    EXPECT_EQ(data.length_, 480u);
    // All sixteen bytes differ, so any swapped byte or half of the by-value GUID changes the text.
    EXPECT_EQ(platform::FormatGuid(data.ticket_), "{01234567-89AB-CDEF-1032-547698BADCFE}");
    EXPECT_EQ(data.user_, static_cast<ULONG_PTR>(0xFEDCBA9876543210ull));
    EXPECT_EQ(data.refs(), 1u) << "the interface the host asked for was released again";
}

TEST(InteropTest, HostInCNotifiesTheStudiosSink) {
    SynchroSink sink;
    tarn_c_client_notify_synchro(static_cast<ITarnSynchroAdviseSink*>(&sink));
    ASSERT_EQ(sink.calls.size(), 3u);

    const SynchroCall& tc = sink.calls[0];
    EXPECT_EQ(tc.method, "OnTcInterrupt");
    EXPECT_EQ(tc.mode, TarnSM_PLAY | TarnSM_LOOP);
    EXPECT_EQ(tc.stamps, (std::array<LONGLONG, 3>{0x1111111111LL, -2, 0x7FFFFFFFFFFFFFFFLL}));
    EXPECT_EQ(tc.ltc, (std::array<BYTE, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    // Descending bytes, unlike those of ltc, reveal exchanged buffers as well as reversed order.
    EXPECT_EQ(tc.vitc, (std::array<BYTE, 8>{0x80, 0x70, 0x60, 0x50, 0x40, 0x30, 0x20, 0x10}));
    // On x86-64 Linux the object pointer, mode, three stamps and first buffer fill the six integer
    // registers, so the second buffer and this count travel on the stack.
    EXPECT_EQ(tc.count, 0xFFFFFFFFu);

    EXPECT_EQ(sink.calls[1].method, "AutoSetMode");
    EXPECT_EQ(sink.calls[1].mode, TarnSM_ERROR);
    // 0.5 and -1.25 are exact in binary, so plain equality is enough for both ratios.
    EXPECT_EQ(sink.calls[1].ratio, 0.5f);

    EXPECT_EQ(sink.calls[2].method, "OnChasing");
    EXPECT_EQ(sink.calls[2].status, TarnCS_LOCKED);
    EXPECT_EQ(sink.calls[2].mode, TarnSM_RECORD);
    EXPECT_EQ(sink.calls[2].ratio, -1.25f);
}

}  // namespace
