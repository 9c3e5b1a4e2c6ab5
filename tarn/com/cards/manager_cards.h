/*
 * Presents the cards of several boards to the host as a single COM facet. Presence queries and the
 * board settings go to the handler of the board named in the call, while the remaining card
 * methods go to the main handler. Sync sources, control panel and timecode settings are passed to
 * sibling facets. The facet itself keeps only the DUA levels, which LoadDuaSettings fills from the
 * user's settings; the rest is looked up in the shared manager state on each call.
 */
#pragma once
// The manager's daughter-card facet: the boards' daughter cards as one ITarnDC forwarding to
// the handlers, the card-specific interfaces (opened by the gates of the interface map) and the
// DSP-card boards' own interfaces.

#include "tarn/com/cards/dua_levels.h"
#include "tarn/com/state/manager_facet.h"
#include "tarn/com/state/manager_later_interfaces.h"
#include "tarn/kernel/dc_interfaces.h"

namespace tarn::com {

// Each card interface's presence query under a name of its own, so that the one facet that
// serves every card interface answers each with its own card.
#define TARN_CARD_PRESENCE_FACE(Face, Interface, Name)                        \
    class Face : public Interface {                                           \
    public:                                                                   \
        HRESULT IsPresent(ULONG uBoard, LONG* pbPresent) final {              \
            return Name(uBoard, pbPresent);                                   \
        }                                                                     \
        virtual HRESULT Name(ULONG uBoard, LONG* pbPresent) = 0;              \
                                                                              \
    protected:                                                                \
        ~Face() = default;                                                    \
    };
// Six interfaces declare an IsPresent with the same signature, and a single override in
// CManagerCards would answer for all of them without knowing which card was meant. Each face
// therefore closes IsPresent and calls a method with its own name. A host calling
// ITarnDC1::IsPresent(2, p) arrives in IsAdatPresent(2, p), which asks board 2. The protected
// destructor keeps the object from being deleted through a face.
TARN_CARD_PRESENCE_FACE(CTdifFace, ITarnDC0, IsTdifPresent)
TARN_CARD_PRESENCE_FACE(CAdatFace, ITarnDC1, IsAdatPresent)
TARN_CARD_PRESENCE_FACE(CMadiFace, ITarnDC2Ex, IsMadiPresent)
TARN_CARD_PRESENCE_FACE(CDualFace, ITarnDC3, IsDualPresent)
TARN_CARD_PRESENCE_FACE(CAesFace, ITarnDC8, IsAesPresent)
TARN_CARD_PRESENCE_FACE(CSdifFace, ITarnDC5, IsSdifPresent)
#undef TARN_CARD_PRESENCE_FACE

class CManagerCards : public ManagerFacet<ITarnDCEx, ITarnDCPrivate, CTdifFace, CAdatFace,
                                          CMadiFace, CDualFace, CSdifFace, ITarnDua, CAesFace,
                                          ITarnVardaEx, ITarnOndrel2> {
public:
    using ManagerFacet::ManagerFacet;

    // ITarnManager9: the cards of the boards
    HRESULT IsAudioInterfacePresent(tagTarnAudioInterface, LONG*);
    // Each pointer handed out carries a reference (COM rules): the host releases each one.
    HRESULT ListITarnDCs(ITarnDC*** ppITarnDC, ULONG* puNbDC);
    // Asks the handler of the given board, where the form without an index asks the main handler.
    // Both give E_INVALIDARG for a null pointer before they look for a handler.
    HRESULT IsAudioInterfacePresentEx(ULONG, tagTarnAudioInterface, LONG*);
    // E_FAIL for a board without a handler, E_INVALIDARG for a null pointer, in that order.
    HRESULT GetDCType(ULONG dwBoardID, tagTarnDCType* pnDCType);
    HRESULT GetBoardDSPIndex(ULONG dwBoardID, LONG* pnDSPIndex);
    // Internal: a board's daughter-card name and label; E_INVALIDARG for a board not below the
    // board count.
    HRESULT GetBoardDCTypeName(ULONG board, LPWSTR* name);
    // The text comes from the board's handler, which also decides how the string is allocated.
    HRESULT GetBoardName(ULONG board, LPWSTR* name);
    // Internal: the handler of a board (E_FAIL for one not below the board count), no reference.
    HRESULT GetBoardDC(ULONG board, ITarnDC** dc);

    // ITarnDC: the main handler's
    HRESULT SetInputSelection(tagTarnDCInputSelection) override;
    // The getters of this group read from the main handler on each call; nothing is cached in the
    // facet, so there is no copy to keep in step.
    HRESULT GetInputSelection(tagTarnDCInputSelection*) override;
    HRESULT IsInputSupported(tagTarnDCInputSelection, LONG*) override;
    HRESULT GetInputRange(tagTarnDCInputSelection, ULONG*, ULONG*) override;
    HRESULT IsSyncSourceSupported(tagTarnDCInputSelection, tagTarnSyncSource, LONG*) override;
    HRESULT SetOutputSelection(tagTarnDCOutputSelection) override;
    HRESULT GetOutputSelection(tagTarnDCOutputSelection*) override;
    HRESULT IsOutputSupported(tagTarnDCOutputSelection, LONG*) override;
    HRESULT GetOutputRange(tagTarnDCOutputSelection, ULONG*, ULONG*) override;
    HRESULT EnableMasterSync(LONG) override;
    HRESULT IsMasterSyncEnabled(LONG*) override;
    // Names and formats are the resources' business, not the manager's ITarnDC.
    HRESULT ResetInputNames(LONG) override { return E_NOTIMPL; }
    // These stubs exist because the interface's methods are pure and the class must be complete to
    // be created. They return without touching their out pointers, so a host must look at the
    // result before it reads a name.
    HRESULT ResetOutputNames(LONG) override { return E_NOTIMPL; }
    HRESULT SetInputName(ULONG, LPWSTR) override { return E_NOTIMPL; }
    HRESULT GetInputName(ULONG, LPWSTR*) override { return E_NOTIMPL; }
    HRESULT SetInputBankName(ULONG, LPWSTR) override { return E_NOTIMPL; }
    HRESULT GetInputBankName(ULONG, LPWSTR*) override { return E_NOTIMPL; }
    HRESULT SetOutputName(ULONG, LPWSTR) override { return E_NOTIMPL; }
    HRESULT GetOutputName(ULONG, LPWSTR*) override { return E_NOTIMPL; }
    HRESULT SetOutputBankName(ULONG, LPWSTR) override { return E_NOTIMPL; }
    HRESULT GetOutputBankName(ULONG, LPWSTR*) override { return E_NOTIMPL; }
    // The format methods likewise refuse every mode and leave the format unwritten.
    HRESULT SetInputAudioDataFormat(tagTarnAudioMode, tagTarnAudioDataFormat) override {
        return E_NOTIMPL;
    }
    HRESULT GetInputAudioDataFormat(tagTarnAudioMode, tagTarnAudioDataFormat*) override {
        return E_NOTIMPL;
    }
    HRESULT SetOutputAudioDataFormat(tagTarnAudioMode, tagTarnAudioDataFormat) override {
        return E_NOTIMPL;
    }
    HRESULT GetOutputAudioDataFormat(tagTarnAudioMode, tagTarnAudioDataFormat*) override {
        return E_NOTIMPL;
    }
    // ITarnDCEx: board 0's sync sources, the main handler's control panel
    HRESULT GetSyncSourceName(tagTarnSyncSource, LPWSTR*) override;
    // Lists the sources of board 0 only; the interface has no parameter for another board.
    HRESULT GetSupportedSyncSources(tagTarnSyncSource**, ULONG*) override;
    HRESULT HasControlPanel(LONG*) override;
    HRESULT ShowControlPanel(ULONG, ULONG) override;
    // ITarnDCPrivate: not served by the manager
    HRESULT SendDCCommand(ULONG, ULONG, ULONG*) override { return E_NOTIMPL; }
    // Refused along with SendDCCommand. The DUA setters do not pass through that stub: they send
    // their command on the main handler directly.
    HRESULT GetDCErrorText(LPWSTR*) override { return E_NOTIMPL; }
    // The card interfaces: presence on the board given, everything else on the main handler
    HRESULT SetSyncInput(tagTarnInputSignal nSignal) override;
    // The definitions of this block down to ReservedSDIF5, apart from IsPresent2, come from the
    // forwarding table in the source file. A method added here needs a row there, whose first
    // column names the interface that is to receive it.
    HRESULT GetSyncInput(tagTarnInputSignal* pnSignal) override;
    HRESULT GetDCState10(LONG* pnState) override;
    HRESULT GetDCState11(LONG* pnState) override;
    HRESULT SetDCValue12(ULONG uValue) override;
    HRESULT GetDCFlag13(LONG* pbFlag) override;
    HRESULT SetDCFlag14(LONG bFlag) override;
    HRESULT GetDCFlag15(LONG* pbFlag) override;
    HRESULT SetDCValue16(ULONG uValue) override;
    HRESULT GetDCFlag17(LONG* pbFlag) override;
    HRESULT IsDCFeature2Present(LONG* pbPresent) override;
    HRESULT IsDCFeature3Present(LONG* pbPresent) override;
    // From here to GetDCValue29 the receiver is the ITarnDC2Ex face. The argument is passed on as
    // given, with no reduction to 0 or 1.
    HRESULT SetDCFlag20(LONG nValue) override;
    HRESULT GetDCFlag21(LONG* pbFlag) override;
    HRESULT SetDCChannelMode22(ULONG uMode, LONG bFlag) override;
    HRESULT GetDCChannelMode23(ULONG uMode, ULONG* puValue) override;
    HRESULT SetDCFlag24(LONG nValue) override;
    HRESULT GetDCFlag25(LONG* pbFlag) override;
    HRESULT SetDCValue26(ULONG uValue) override;
    HRESULT GetDCValue27(ULONG* puValue) override;
    HRESULT SetDCValue28(ULONG uValue) override;
    HRESULT GetDCValue29(ULONG* puValue) override;
    // From here to GetDCValue109 the receiver is the ITarnDC3 face. Channel and pair numbers are
    // not checked by the manager; their range is the card's matter.
    HRESULT SetInputGain(ULONG uChannel, FLOAT fGain) override;
    HRESULT GetInputGain(ULONG uChannel, FLOAT* pfGain) override;
    HRESULT SetOutputLevel(ULONG uChannel, FLOAT fLevel) override;
    HRESULT GetOutputLevel(ULONG uChannel, FLOAT* pfLevel) override;
    HRESULT SetOutputMute(ULONG uChannel, LONG bMute) override;
    HRESULT GetOutputMute(ULONG uChannel, LONG* pbMute) override;
    HRESULT SetDCFlag104(ULONG uPair, LONG nValue) override;
    HRESULT GetDCFlag105(ULONG uPair, LONG* pbFlag) override;
    HRESULT SetDCLevel106(ULONG uPair, LONG nLevel) override;
    HRESULT GetDCLevel107(ULONG uPair, LONG* pnLevel) override;
    HRESULT SetDCValue108(ULONG uChannel, ULONG uValue) override;
    HRESULT GetDCValue109(ULONG uChannel, ULONG* puValue) override;
    // From here to GetDCFlag131 the receiver is the ITarnDC8 face of the main handler.
    HRESULT GetDCValue70(ULONG* puValue) override;
    HRESULT SetChannelMode(ULONG uGroup, LONG nMode) override;
    HRESULT GetChannelMode(ULONG uGroup, LONG* pnMode) override;
    HRESULT SetDCValue81(LONG nValue) override;
    HRESULT GetDCValue81(LONG* pnValue) override;
    HRESULT SetDCValue82(LONG nValue) override;
    HRESULT GetDCValue82(LONG* pnValue) override;
    HRESULT SetDCFlag130(LONG bFlag) override;
    HRESULT GetDCFlag130(LONG* pnFlag) override;
    HRESULT SetDCFlag131(LONG bFlag) override;
    HRESULT GetDCFlag131(LONG* pnFlag) override;
    // The exception in this block: it takes a board and asks that board's handler, not the main
    // one.
    HRESULT IsPresent2(ULONG uBoard, LONG* pbPresent) override;
    HRESULT SetDCFlag202(LONG nValue) override;
    HRESULT GetDCFlag202(LONG* pnValue) override;
    HRESULT ReservedSDIF4() override;
    HRESULT ReservedSDIF5() override;
    // The targets of the renaming faces above. They are not meant as further host methods; the
    // host reaches them through IsPresent of the matching interface.
    HRESULT IsTdifPresent(ULONG, LONG*) override;
    HRESULT IsAdatPresent(ULONG, LONG*) override;
    HRESULT IsMadiPresent(ULONG, LONG*) override;
    HRESULT IsDualPresent(ULONG, LONG*) override;
    HRESULT IsAesPresent(ULONG, LONG*) override;
    HRESULT IsSdifPresent(ULONG, LONG*) override;
    // ITarnDua
    HRESULT SetDuaInputLevel(ULONG, FLOAT) override;
    // The getters return the level as it was set, not the value rounded to the card's steps: an
    // output set to -0.5 dB reads back as -0.5 although the card was sent the step for 0.
    HRESULT GetDuaInputLevel(ULONG, FLOAT*) override;
    HRESULT SetDuaOutputLevel(ULONG, FLOAT) override;
    HRESULT GetDuaOutputLevel(ULONG, FLOAT*) override;
    HRESULT SetDuaMonitoringLevel(ULONG, FLOAT) override;
    HRESULT GetDuaMonitoringLevel(ULONG, FLOAT*) override;
    // Applies the levels kept in the user's settings through the setters (initialisation).
    void LoadDuaSettings();
    // ITarnOndrel2: the DSP boards' own settings
    HRESULT SetBoardSetting90(ULONG, ULONG, ULONG, ULONG) override;
    // In this group the first argument is the board, of which only the low byte counts. The
    // remaining arguments go to that board's handler, except that setting 90 drops its last word.
    HRESULT SetBoardSetting91(ULONG, ULONG, ULONG, ULONG) override;
    HRESULT GetBoardParameter(ULONG, ULONG, LONG*) override;
    HRESULT SetBoardVarispeed(ULONG, LONG, LONG) override;
    HRESULT IsBoardMonitoringAvailable(ULONG, LONG*) override;
    HRESULT SetVideoInputTermination(ULONG, LONG) override;
    HRESULT GetVideoInputTermination(ULONG, LONG*) override;
    HRESULT IsBoardMonitoringAvailable2(ULONG, LONG*) override;
    HRESULT SetWordClockTermination(ULONG, LONG) override;
    HRESULT GetWordClockTermination(ULONG, LONG*) override;
    HRESULT SetRS422Direction(ULONG, LONG) override;
    HRESULT GetRS422Direction(ULONG, LONG*) override;
    // The board comes first and the item last, with the answer between them. Without a handler the
    // answer is set to 0 and the call gives E_FAIL.
    HRESULT IsBoardRevisionMonitored(ULONG, LONG*, ULONG) override;
    // ITarnVarda: the timecode facet's settings
    HRESULT SetVideoConfiguration(BYTE flags, BYTE value) override;
    // These setters keep nothing in this class, so the same setting can be reached through the
    // timecode facet without the two drifting apart.
    HRESULT SetBurnIn(BYTE position, BYTE flags, BYTE size) override;
    HRESULT SetLtcOutputLevel(BYTE level) override;
    HRESULT SetVitcOutputLines(BYTE first, BYTE second) override;
    HRESULT SetVitcInputLines(BYTE first, BYTE second) override;
    HRESULT SetLtcOutputMode(LONG mode) override;
    HRESULT GetVideoConfiguration(BYTE* flags, BYTE* value) override;
    HRESULT GetBurnIn(BYTE* position, BYTE* flags, BYTE* size) override;
    HRESULT GetLtcOutputLevel(BYTE* level) override;
    HRESULT GetVitcOutputLines(BYTE* first, BYTE* second) override;
    HRESULT GetVitcInputLines(BYTE* first, BYTE* second) override;
    HRESULT GetLtcOutputMode(LONG* mode) override;

private:
    // All levels start at 0.0. They are reached through the DUA setters and getters, which enter
    // the call guard first; new code that uses them should do the same, since the input command is
    // built from four levels at once.
    CDuaLevels m_duaLevels;
};

}  // namespace tarn::com
