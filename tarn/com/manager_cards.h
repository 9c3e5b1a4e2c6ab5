/*
 * Gathers the card interfaces in one object by multiple inheritance, so pointers to different card
 * interfaces are faces of the same CManagerCards. Calls arrive by two paths: the manager's
 * ITarnManager9 methods call it by name, and hosts call through the vtable of an interface that
 * the manager's map has handed out. The table, the manager and the shared state come in through
 * the inherited ManagerFacet constructor.
 */
#pragma once
// The manager's daughter-card facet: the boards' daughter cards as one ITarnDC forwarding to
// the handlers, the card-specific interfaces (opened by the gates of the interface map) and the
// DSP-card boards' own interfaces.

#include "tarn/com/manager_facet.h"
#include "tarn/com/manager_later_interfaces.h"
#include "tarn/kernel/dc_interfaces.h"

namespace tarn::com {

// An interface must stand in this list before the manager's map can name it with m_cards, because
// QueryFacet converts the member's address to it. Older IIDs need no base of their own:
// IID_ITarnDC2 is answered by ITarnDC2Ex and IID_ITarnDC4 by ITarnDC8.
class CManagerCards : public ManagerFacet<ITarnDCEx, ITarnDCPrivate, ITarnDC0, ITarnDC1, ITarnDC2Ex,
                                          ITarnDC3, ITarnDC5, ITarnDua, ITarnDC8, ITarnVardaEx,
                                          ITarnOndrel2> {
public:
    using ManagerFacet::ManagerFacet;

    // ITarnManager9: the cards of the boards
    HRESULT IsAudioInterfacePresent(tagTarnAudioInterface, LONG*);
    HRESULT ListITarnDCs(ITarnDC***, ULONG*) { return NotYet(); }
    // The methods of this group carry no `override` because ITarnManager9 is a base of the
    // manager, not of this class. The compiler won't tie them to that interface, so a changed
    // signature there has to be followed here by hand.
    HRESULT IsAudioInterfacePresentEx(ULONG, tagTarnAudioInterface, LONG*);
    HRESULT GetDCType(ULONG, tagTarnDCType*) { return NotYet(); }
    HRESULT GetBoardDSPIndex(ULONG, LONG*) { return NotYet(); }
    // ITarnDC
    HRESULT SetInputSelection(tagTarnDCInputSelection) override { return NotYet(); }
    HRESULT GetInputSelection(tagTarnDCInputSelection*) override { return NotYet(); }
    HRESULT IsInputSupported(tagTarnDCInputSelection, LONG*) override { return NotYet(); }
    HRESULT GetInputRange(tagTarnDCInputSelection, ULONG*, ULONG*) override { return NotYet(); }
    HRESULT IsSyncSourceSupported(tagTarnDCInputSelection, tagTarnSyncSource, LONG*) override {
        return NotYet();
    }
    HRESULT SetOutputSelection(tagTarnDCOutputSelection) override { return NotYet(); }
    HRESULT GetOutputSelection(tagTarnDCOutputSelection*) override { return NotYet(); }
    HRESULT IsOutputSupported(tagTarnDCOutputSelection, LONG*) override { return NotYet(); }
    HRESULT GetOutputRange(tagTarnDCOutputSelection, ULONG*, ULONG*) override { return NotYet(); }
    HRESULT EnableMasterSync(LONG) override { return NotYet(); }
    HRESULT IsMasterSyncEnabled(LONG*) override { return NotYet(); }
    HRESULT ResetInputNames(LONG) override { return NotYet(); }
    HRESULT ResetOutputNames(LONG) override { return NotYet(); }
    HRESULT SetInputName(ULONG, LPWSTR) override { return NotYet(); }
    HRESULT GetInputName(ULONG, LPWSTR*) override { return NotYet(); }
    HRESULT SetInputBankName(ULONG, LPWSTR) override { return NotYet(); }
    HRESULT GetInputBankName(ULONG, LPWSTR*) override { return NotYet(); }
    HRESULT SetOutputName(ULONG, LPWSTR) override { return NotYet(); }
    HRESULT GetOutputName(ULONG, LPWSTR*) override { return NotYet(); }
    HRESULT SetOutputBankName(ULONG, LPWSTR) override { return NotYet(); }
    HRESULT GetOutputBankName(ULONG, LPWSTR*) override { return NotYet(); }
    HRESULT SetInputAudioDataFormat(tagTarnAudioMode, tagTarnAudioDataFormat) override {
        return NotYet();
    }
    HRESULT GetInputAudioDataFormat(tagTarnAudioMode, tagTarnAudioDataFormat*) override {
        return NotYet();
    }
    HRESULT SetOutputAudioDataFormat(tagTarnAudioMode, tagTarnAudioDataFormat) override {
        return NotYet();
    }
    HRESULT GetOutputAudioDataFormat(tagTarnAudioMode, tagTarnAudioDataFormat*) override {
        return NotYet();
    }
    // ITarnDCEx
    HRESULT GetSyncSourceName(tagTarnSyncSource, LPWSTR*) override { return NotYet(); }
    HRESULT GetSupportedSyncSources(tagTarnSyncSource**, ULONG*) override { return NotYet(); }
    HRESULT HasControlPanel(LONG*) override { return NotYet(); }
    HRESULT ShowControlPanel(ULONG, ULONG) override { return NotYet(); }
    // ITarnDCPrivate and the card-specific interfaces
    HRESULT SendDCCommand(ULONG, ULONG, ULONG*) override { return NotYet(); }
    HRESULT GetDCErrorText(LPWSTR*) override { return NotYet(); }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Defines one method per entry of the TARN_DC_CARD_METHODS list. `params` includes its own
// parentheses, which keeps its commas from splitting the macro's arguments: an entry (Foo, (ULONG
// a, LONG* b)) becomes HRESULT Foo(ULONG a, LONG* b) override. The `override` makes the compiler
// reject an entry that matches no base. The bodies ignore their named parameters, hence the
// warning switched off between push and pop.
#define TARN_MANAGER_DC_NOT_YET(name, params) HRESULT name params override { return NotYet(); }
    TARN_DC_CARD_METHODS(TARN_MANAGER_DC_NOT_YET)
#undef TARN_MANAGER_DC_NOT_YET
#pragma GCC diagnostic pop
    // ITarnVarda: the timecode facet's settings (manager_timecode.cpp)
    HRESULT SetVideoConfiguration(BYTE flags, BYTE value) override;
    // The three values share the type BYTE, so swapped arguments compile; the order is position,
    // flags, size, as in GetBurnIn.
    HRESULT SetBurnIn(BYTE position, BYTE flags, BYTE size) override;
    HRESULT SetLtcOutputLevel(BYTE level) override;
    HRESULT SetVitcOutputLines(BYTE first, BYTE second) override;
    HRESULT SetVitcInputLines(BYTE first, BYTE second) override;
    HRESULT SetLtcOutputMode(LONG mode) override;
    // The getters mirror the setters above, with the same fields in the same order but through
    // pointers, since the return value is taken by the HRESULT.
    HRESULT GetVideoConfiguration(BYTE* flags, BYTE* value) override;
    HRESULT GetBurnIn(BYTE* position, BYTE* flags, BYTE* size) override;
    HRESULT GetLtcOutputLevel(BYTE* level) override;
    HRESULT GetVitcOutputLines(BYTE* first, BYTE* second) override;
    HRESULT GetVitcInputLines(BYTE* first, BYTE* second) override;
    HRESULT GetLtcOutputMode(LONG* mode) override;
};

}  // namespace tarn::com
