#pragma once
// CDaughterCards: a board's daughter-card interfaces, owned by its kernel handler. Each card kind
// is a small object of its own (one IsPresent per kind) whose identity is the handler's:
// QueryInterface goes to the handler, AddRef and Release to the handler's owner. Every operation
// is one exchange on the handler's SendDCCommand; the state here is the last value given to the
// settings the card cannot be asked for.

#include <array>
#include <functional>
#include <memory>

#include "tarn/kernel/dc_commands.h"
#include "tarn/kernel/dc_interfaces.h"

namespace tarn::kernel {

class CDaughterCards {
public:
    // The board's command channel (its SendDCCommand) and its error text.
    using Sender = std::function<HRESULT(ULONG command, ULONG argument, ULONG* result)>;
    using ErrorText = std::function<HRESULT(LPWSTR* text)>;
    // `identity` answers QueryInterface and counts references for every card interface.
    CDaughterCards(IUnknown& identity, Sender send, ErrorText errorText);
    ~CDaughterCards();
    CDaughterCards(const CDaughterCards&) = delete;
    CDaughterCards& operator=(const CDaughterCards&) = delete;

    // The interface of `riid` when its card is present (referenced); E_NOINTERFACE otherwise,
    // also for identifiers that are not card interfaces.
    HRESULT Query(REFIID riid, void** ppv);
    // The face of `riid` without the presence check and without a reference (the handler owns
    // it); null for identifiers that are not card interfaces. For the manager's forwarding.
    IUnknown* Face(REFIID riid);
    // Whether the card answering presence query `code` is fitted. Asked once per handler:
    // an answer is kept only when its exchange succeeded, so a failed ask is asked again.
    bool IsPresent(ULONG code);
    // Forgets every answer and setting (a new back-end may carry another card).
    void Reset();

    // The AES/EBU interface without the presence check, for the handler's own queries.
    ITarnDC4* AESEBU();

private:
    struct Faces;

    HRESULT Send(ULONG command, ULONG argument, ULONG* result);

    IUnknown& identity_;
    Sender send_;
    ErrorText errorText_;
    std::unique_ptr<Faces> faces_;
    std::array<LONG, 10> presence_;
    LONG syncInput_ = 0;
    std::array<FLOAT, 4> inputGains_;
    std::array<FLOAT, 4> outputLevels_;
    std::array<LONG, 4> outputMutes_;
    std::array<LONG, 4> channelModes_;  // groups 0x10000, 0x20000, 0x40000, 0x80000
    LONG value81_ = 0, value82_ = 0, flag130_ = 0, flag131_ = 0;
    LONG flag202_ = 0;
};

}  // namespace tarn::kernel
