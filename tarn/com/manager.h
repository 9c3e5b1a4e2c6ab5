/*
 * Assembles one COM object out of member objects that share a state block and find one another
 * through a table of references. A QueryInterface is looked up in the `Interfaces` map, whose
 * entries either cast the manager itself or run a handler, such as the one that hands out a
 * member's address, in many cases behind a gate. Calls on ITarnManager9 enter through the manager
 * and are passed on, while calls on a member's own interface reach that member directly. The
 * node's threads call in through two more bases that the map leaves out. Members are built in
 * declaration order, so that order matters.
 */
#pragma once
// CManager: the one object a host creates ("Tarn.Manager") and through which it drives the
// engine. A multi-threaded component with some forty interfaces; every public method runs
// under the API guard (api_guard.h). This file gives the object's identity: its bases, its
// construction and teardown, its facets (<family>/manager_<family>.h: one member object per
// family of interfaces, counting references on the manager) and the state they share
// (manager_state.h), and its QueryInterface rules with their gates. ITarnManager9's methods
// forward to the facet of their family (manager.cpp).

#include "platform/com/object.h"
#include "tarn/com/bus/manager_bus.h"
#include "tarn/com/cards/manager_cards.h"
#include "tarn/com/direct_io/manager_direct_io.h"
#include "tarn/com/effects/manager_effects.h"
#include "tarn/com/host_insert/manager_host_insert.h"
#include "tarn/com/manager_platform_listener.h"
#include "tarn/com/monitoring/debug_windows.h"
#include "tarn/com/monitoring/manager_monitoring.h"
#include "tarn/com/pages/manager_pages.h"
#include "tarn/com/platform/manager_platform.h"
#include "tarn/com/preamps/manager_preamps.h"
#include "tarn/com/resources/manager_resources.h"
#include "tarn/com/state/manager_callbacks.h"
#include "tarn/com/state/manager_later_interfaces.h"
#include "tarn/com/state/manager_state.h"
#include "tarn/com/storage/manager_storage.h"
#include "tarn/com/studios/manager_studios.h"
#include "tarn/com/timecode/manager_timecode.h"
#include "tarn/kernel/dc_commands.h"

namespace tarn::com {

// ITarnManager9 is the one interface base listed in the map. The two callback bases are plain C++
// interfaces, so a pointer to them holds no reference: whoever registers the manager with the node
// must withdraw it before the manager goes.
class CManager : public platform::com::ObjectRoot,
                 public ITarnManager9,
                 public device::Ctessel_device_callback,
                 public CPreamp_callback {
public:
    CManager();
    ~CManager();

    // Start-up that can fail belongs here rather than in the constructor, because this step can
    // report an HRESULT. By the time it runs the members below are built, so the facets may reach
    // one another.
    HRESULT FinalConstruct();
    // Closes the guard, waits for the calls inside and tears the engine down.
    void FinalRelease();

    // ---- the state the facets share, and the facets ----
    CManagerState& State() { return m_state; }
    // The const overload lets code that holds a const manager read the shared state without being
    // able to change it.
    const CManagerState& State() const { return m_state; }
    // These accessors return the members themselves and add no reference, so the result is valid
    // just as long as the manager lives. Code that keeps one beyond a call needs its own reference
    // on the manager.
    CManagerPlatform& Platform() { return m_platform; }
    CManagerResources& Resources() { return m_resources; }
    CManagerStudios& Studios() { return m_studios; }
    CManagerTimeCode& TimeCode() { return m_timeCode; }
    CManagerCards& Cards() { return m_cards; }
    CManagerMonitoring& Monitoring() { return m_monitoring; }
    CManagerStorage& Storage() { return m_storage; }
    CManagerEffects& Effects() { return m_effects; }
    CManagerPreamps& Preamps() { return m_preamps; }
    CManagerBus& Bus() { return m_bus; }
    CManagerPages& Pages() { return m_pages; }
    // Neither m_hostInsert nor m_bus is entered by name in the m_facets table, so code that holds
    // the manager gets at them through HostInsert() and Bus().
    CManagerHostInsert& HostInsert() { return m_hostInsert; }
    CManagerDirectIO& DirectIO() { return m_directIO; }
    // The hardware-status bits of every board and the engine, ORed into the sticky status;
    // the hardware-status thread's collection.
    HRESULT CollectHardwareStatus(ULONG* status);
    // A studio's transport mode as the collection asks it; the studio object's by default.
    using StudioModeReader = std::function<HRESULT(ULONG_PTR studio, tagTarnSyncMode* mode)>;
    // Replaces the previous reader as a whole. The function is taken by value and moved in, so
    // whatever a lambda captures by reference or pointer must outlive the manager or stay valid
    // until the next call here.
    void SetStudioModeReader(StudioModeReader reader) { m_studioModeReader = std::move(reader); }

    // device::Ctessel_device_callback (the node's threads; not guarded)
    bool add_stream(CRTP_stream_info* stream, ULONGLONG* streamId) override;
    // The stream id comes as two 32-bit halves, low one first, where add_stream and remove_stream
    // use one ULONGLONG: the id 0x100000002 arrives as low 2 and high 1. Joining them needs the
    // high half widened to 64 bits before the shift.
    bool update_stream(ULONG streamIdLow, ULONG streamIdHigh, const char* name) override;
    // the rest of the node's callbacks (manager_node_callbacks.cpp)
    ULONG get_device_serial() override;
    void get_channel_count(ULONG* inputs, ULONG* outputs) override;
    // Rates cross this interface as plain numbers in Hz, such as 48000, while ITarnManager9 names
    // them with tagTarnSamplingRate. A value that passes between the two needs converting, and the
    // compiler accepts an unscoped enum as a ULONG without complaint.
    bool is_sampling_rate_supported(ULONG rateHz) override;
    ULONG get_sampling_rate() override;
    bool request_sampling_rate(ULONG rateHz) override;
    ULONG get_audio_mode() override;
    ULONG get_frame_size() override;
    void set_live_io_changed() override;
    bool remove_stream(ULONGLONG streamId) override;
    // The timecode records come as untyped pointers without a size, so the compiler can't notice a
    // layout that differs from the device's. The definition has to cast to exactly the structure
    // the device fills in, and must not write through the const pointer.
    bool init_timecode_port(const void* portRecord) override;
    bool destroy_timecode_port(ULONG port) override;
    bool configure_timecode_port(const void* settingsRecord) override;
    bool add_timecode_guest(const void* guestRecord) override;
    bool remove_timecode_guest(const void* guestRecord) override;
    bool is_timecode_guest_synchronized(const void* guestRecord) override;
    bool is_any_timecode_guest_synchronized(ULONG port) override;
    // CPreamp_callback (the node's threads): the manager's own preamp sink
    void on_input_mode(ULONG channel, ULONG value) override;
    // The preamp callbacks return void, so a sink has no way to refuse a value or report a failure
    // to the node. They arrive on the node's threads, and data they share with host calls needs
    // protection of its own.
    void on_gain(ULONG channel, ULONG level) override;
    void on_phase(ULONG channel, ULONG value) override;
    void on_low_cut(ULONG channel, ULONG value) override;
    void on_48v(ULONG channel, ULONG value) override;
    void on_pad(ULONG channel, ULONG value) override;
    void on_insert(ULONG channel, ULONG value) override;

    // ---- QueryInterface gates: S_OK hands the interface out, S_FALSE goes on searching ----
    HRESULT GateGuardOnly();
    // A gate takes no arguments because its address is a template argument of the map's entries.
    // It can't see which IID was asked for, so it judges from the manager alone, and interfaces
    // that need different answers need different gates.
    HRESULT GatePlaybackInterrupt();
    // Stands before four entries, all served by m_monitoring: ITarnTessel, ITarnDebugLog,
    // ITarnDMALoad and ITarnHostInsertLoad. A change to its condition opens or closes them
    // together.
    HRESULT GateTessel();
    HRESULT GateVarda();
    // Reaches further than its name: besides the two Ondrel IIDs on m_cards it stands before
    // ITarnDirectIO and ITarnTimer on m_directIO and ITarnDebug on m_monitoring.
    HRESULT GateOndrel();
    // Turns three values into a parameterless member function that the map can name.
    // GateDaughterCard<7, kernel::kDCPresenceFeature2, true> is a function of its own that calls
    // DaughterCardGate(7, kernel::kDCPresenceFeature2, true); the other eight uses in the map pass
    // false for MainOnly.
    template <ULONG Slot, ULONG Code, bool MainOnly>
    HRESULT GateDaughterCard() {
        return DaughterCardGate(Slot, Code, MainOnly);
    }
    HRESULT GateBoardMonitoring();
    HRESULT GateDSD();
    // Handler for IID_IIODevicesManager, the one delegated entry that doesn't go through
    // QueryFacet. By COM's rules the pointer it stores in `out` must already carry a reference for
    // the caller, as QueryFacet's does.
    HRESULT QueryIODevices(REFIID iid, void** out);

private:
    // Built first and gone last: every facet holds a reference to it.
    CManagerState m_state;
    // The multi-board bus; the platform and studio facets reach it until they are gone.
    CManagerBus m_bus{m_state};
    // The Tessel engine's host-insert pool; emptied by the teardown before the studios go.
    CManagerHostInsert m_hostInsert;
    // Bound before the facets are built; read only once they are.
    const CManagerFacets m_facets{m_platform, m_resources,  m_studios, m_timeCode,
                                  m_cards,    m_monitoring, m_storage, m_effects,
                                  m_preamps,  *this,        *this,
                                  m_platformListener};
    // Gets the table and the state but, unlike the facets below, no reference to the manager. It
    // is built before them, so its constructor may keep the table but must not call into a facet
    // through it.
    CManagerPlatformListener m_platformListener{m_facets, m_state};
    // Each facet from here down takes the same three references. `*this` is still under
    // construction at this point, so a facet's constructor may store it but must not use a member
    // declared further down: m_platform, for example, is built before m_cards exists.
    CManagerPlatform m_platform{m_facets, *this, m_state};
    CManagerResources m_resources{m_facets, *this, m_state};
    CManagerStudios m_studios{m_facets, *this, m_state};
    CManagerTimeCode m_timeCode{m_facets, *this, m_state};
    CManagerCards m_cards{m_facets, *this, m_state};
    CManagerMonitoring m_monitoring{m_facets, *this, m_state};
    CManagerStorage m_storage{m_facets, *this, m_state};
    CManagerEffects m_effects{m_facets, *this, m_state};
    CManagerPreamps m_preamps{m_facets, *this, m_state};
    // m_pages, m_directIO and m_debugWindows are not named in m_facets. The first two are reached
    // through the manager's accessors; m_debugWindows has no accessor, and outside code gets it by
    // asking for ITarnDebugWindows.
    CManagerPages m_pages{m_facets, *this, m_state};
    CManagerDirectIO m_directIO{m_facets, *this, m_state};
    CManagerDebugWindows m_debugWindows{m_facets, *this, m_state};

    // The shared body behind the nine GateDaughterCard instances, whose slots run from 0 to 8
    // without a repeat. One facet interface can sit behind two slots: IID_ITarnDC2 is gated by
    // slot 2 and ITarnDC2Ex by slot 3, yet both yield the same ITarnDC2Ex pointer of m_cards. The
    // IID thus decides which card is asked about, and the pointer no longer tells.
    HRESULT DaughterCardGate(ULONG slot, ULONG code, bool mainOnly);
    // Declared after the facets, so it is destroyed before them, together with anything the
    // function has captured.
    StudioModeReader m_studioModeReader;

    // Hands out a facet's interface; the facet counts its references on the manager.
    template <auto Facet, typename Interface>
    HRESULT QueryFacet(REFIID, void** out) {
        // The conversion to Interface* has to happen before the pointer becomes a void*. A facet
        // with several interface bases has a vtable pointer for each, so storing the facet's own
        // address could give the host the wrong vtable. It also makes the compiler reject a map
        // entry whose facet doesn't implement the interface.
        Interface* p = &(this->*Facet);
        // The caller will Release what it receives, so the reference must be taken before the
        // pointer leaves. Without it that Release would drop a reference belonging to someone else
        // and could end the manager early.
        p->AddRef();
        *out = p;
        // There is no failing path here: whether the interface may be handed out was settled by
        // the gate, if the entry has one.
        return S_OK;
    }
    // The third argument lets an older IID be answered with a newer interface: IID_ITarnTimeCode
    // and IID_ITarnTimeCode2 both yield the ITarnTimeCode3 pointer. This holds as long as the
    // newer vtable begins with the older one's methods in unchanged order.
    template <auto Facet, typename Interface, const IID& Iid = InterfaceId<Interface>::value>
    using FacetEntry = platform::com::DelegatedEntry<Iid, &CManager::QueryFacet<Facet, Interface>>;
    // Puts a gate in front of a FacetEntry. For IID_ITarnVarda, GateVarda is asked first, and on
    // S_OK QueryFacet hands out m_cards as ITarnVardaEx; on S_FALSE m_cards gains no reference.
    template <auto Gate, auto Facet, typename Interface,
              const IID& Iid = InterfaceId<Interface>::value>
    using GatedFacet = platform::com::GatedEntry<Gate, FacetEntry<Facet, Interface, Iid>>;
    // Answers the nine older manager IIDs with the ITarnManager9 pointer. The order of methods in
    // ITarnManager9 is therefore a binary contract with old hosts, while the order of the
    // overrides in this class has no effect on it.
    template <const IID& Iid>
    using ManagerEntry = platform::com::InterfaceEntry<ITarnManager9, Iid>;

public:
    using Interfaces = platform::com::InterfaceMap<
        platform::com::InterfaceEntry<ITarnManager9>, ManagerEntry<IID_ITarnManager>,
        ManagerEntry<IID_ITarnManagerEx>, ManagerEntry<IID_ITarnManager2>,
        ManagerEntry<IID_ITarnManager3>, ManagerEntry<IID_ITarnManager4>,
        ManagerEntry<IID_ITarnManager5>, ManagerEntry<IID_ITarnManager6>,
        ManagerEntry<IID_ITarnManager7>, ManagerEntry<IID_ITarnManager8>,
        GatedFacet<&CManager::GatePlaybackInterrupt, &CManager::m_timeCode,
                   ITarnPlaybackInterruptManager>,
        platform::com::DelegatedEntry<IID_IIODevicesManager, &CManager::QueryIODevices>,
        GatedFacet<&CManager::GateTessel, &CManager::m_monitoring, ITarnTessel>,
        FacetEntry<&CManager::m_platform, ITarnManagerPrivate>,
        FacetEntry<&CManager::m_timeCode, ITarnSyncServer2, IID_ITarnSyncServer>,
        FacetEntry<&CManager::m_timeCode, ITarnSyncServer2>,
        FacetEntry<&CManager::m_timeCode, ITarnSyncClient>,
        FacetEntry<&CManager::m_timeCode, ITarnTimeCode3, IID_ITarnTimeCode>,
        FacetEntry<&CManager::m_timeCode, ITarnTimeCode3, IID_ITarnTimeCode2>,
        FacetEntry<&CManager::m_timeCode, ITarnTimeCode3>,
        GatedFacet<&CManager::GateGuardOnly, &CManager::m_timeCode, ITarnTimeCodeGenerator>,
        FacetEntry<&CManager::m_timeCode, ITarnPrivateTimeCode>,
        GatedFacet<&CManager::GateVarda, &CManager::m_cards, ITarnVardaEx, IID_ITarnVarda>,
        GatedFacet<&CManager::GateVarda, &CManager::m_cards, ITarnVardaEx>,
        GatedFacet<&CManager::GateOndrel, &CManager::m_cards, ITarnOndrel2, IID_ITarnOndrel>,
        GatedFacet<&CManager::GateOndrel, &CManager::m_cards, ITarnOndrel2>,
        GatedFacet<&CManager::GateOndrel, &CManager::m_directIO, ITarnDirectIO>,
        GatedFacet<&CManager::GateOndrel, &CManager::m_directIO, ITarnTimer>,
        GatedFacet<&CManager::GateOndrel, &CManager::m_monitoring, ITarnDebug>,
        FacetEntry<&CManager::m_cards, ITarnDCEx, IID_ITarnDC>,
        FacetEntry<&CManager::m_cards, ITarnDCEx>, FacetEntry<&CManager::m_cards, ITarnDCPrivate>,
        GatedFacet<&CManager::GateDaughterCard<0, kernel::kDCPresenceTDIF, false>,
                   &CManager::m_cards, ITarnDC0>,
        GatedFacet<&CManager::GateDaughterCard<1, kernel::kDCPresenceADAT, false>,
                   &CManager::m_cards, ITarnDC1>,
        GatedFacet<&CManager::GateDaughterCard<2, kernel::kDCPresenceMADI, false>,
                   &CManager::m_cards, ITarnDC2Ex, IID_ITarnDC2>,
        GatedFacet<&CManager::GateDaughterCard<3, kernel::kDCPresenceMADI2, false>,
                   &CManager::m_cards, ITarnDC2Ex>,
        GatedFacet<&CManager::GateDaughterCard<4, kernel::kDCPresenceDUAL, false>,
                   &CManager::m_cards, ITarnDC3>,
        GatedFacet<&CManager::GateDaughterCard<5, kernel::kDCPresenceAESEBU, false>,
                   &CManager::m_cards, ITarnDC8, IID_ITarnDC4>,
        GatedFacet<&CManager::GateDaughterCard<6, kernel::kDCPresenceSDIF, false>,
                   &CManager::m_cards, ITarnDC5>,
        GatedFacet<&CManager::GateDaughterCard<7, kernel::kDCPresenceFeature2, true>,
                   &CManager::m_cards, ITarnDua>,
        GatedFacet<&CManager::GateDaughterCard<8, kernel::kDCPresenceAESEBU2, false>,
                   &CManager::m_cards, ITarnDC8>,
        FacetEntry<&CManager::m_monitoring, ITarnDebugKivo>,
        FacetEntry<&CManager::m_monitoring, ITarnCommunicationMeter>,
        GatedFacet<&CManager::GateBoardMonitoring, &CManager::m_monitoring, ITarnBoardMonitoring>,
        GatedFacet<&CManager::GateGuardOnly, &CManager::m_monitoring, ITarnMemoryUsage>,
        GatedFacet<&CManager::GateTessel, &CManager::m_monitoring, ITarnDebugLog>,
        FacetEntry<&CManager::m_monitoring, ITarnDSPLoad>,
        GatedFacet<&CManager::GateTessel, &CManager::m_monitoring, ITarnDMALoad>,
        GatedFacet<&CManager::GateTessel, &CManager::m_monitoring, ITarnHostInsertLoad>,
        FacetEntry<&CManager::m_monitoring, ITarnInputCheck>,
        FacetEntry<&CManager::m_monitoring, ITarnIOStatus>,
        FacetEntry<&CManager::m_debugWindows, ITarnDebugWindows>,
        GatedFacet<&CManager::GateDSD, &CManager::m_platform, ITarnDSD>,
        FacetEntry<&CManager::m_pages, ITarnPropertyPages>,
        FacetEntry<&CManager::m_pages, IManagerPageServices>,
        FacetEntry<&CManager::m_storage, ITarnStorage2, IID_ITarnStorage>,
        FacetEntry<&CManager::m_storage, ITarnStorage2>,
        FacetEntry<&CManager::m_effects, ITarnReWire>, FacetEntry<&CManager::m_preamps, IPreamp>,
        platform::com::MarshalerEntry>;

    // ---- ITarnManager9, each method answered by the facet of its family ----
    // detection, initialisation and the platform's settings (platform)
    HRESULT IsPlateformPresent(tagTarnPlateformType, LONG*) override;
    HRESULT Init(tagTarnPlateformType, tagTarnRunningMode, void*) override;
    // The later forms widen this one: InitEx2 adds a window at the end, InitPlatforms a platform
    // type in second place, and InitPlatformsEx a final ULONG. A published COM interface can't
    // change a signature, so a new option means a new method.
    HRESULT InitEx(tagTarnManagerType, ULONG*, ULONG, void*, void*) override;
    HRESULT SetInitAdviseSink(ITarnInitAdviseSink*) override;
    HRESULT InitEx2(tagTarnManagerType, ULONG*, ULONG, void*, void*, HWND) override;
    HRESULT InitPlatforms(tagTarnManagerType, tagTarnPlateformType, ULONG*, ULONG, void*, void*,
                          HWND) override;
    HRESULT InitPlatformsEx(tagTarnManagerType, tagTarnPlateformType, ULONG*, ULONG, void*, void*,
                            HWND, ULONG) override;
    HRESULT IsSamplingRateSupported(tagTarnSamplingRate, LONG*) override;
    HRESULT SetSamplingRate(tagTarnSamplingRate) override;
    HRESULT GetSamplingRate(tagTarnSamplingRate*) override;
    HRESULT GetFrameSize(ULONG*) override;
    HRESULT PreTranslateMessage(tagMSG*) override;
    HRESULT GetRealSamplingRate(ULONG*) override;
    HRESULT SetVarispeedMode(tagTarnVarispeedMode) override;
    HRESULT GetVarispeedMode(tagTarnVarispeedMode*) override;
    HRESULT SetVarispeedRatio(FLOAT) override;
    HRESULT GetVarispeedRatio(FLOAT*) override;
    HRESULT GetNumberOfBoard(ULONG*) override;
    HRESULT GetSerialNumber(ULONG, ULONG*) override;
    HRESULT SetAudioMode(tagTarnAudioMode) override;
    HRESULT GetAudioMode(tagTarnAudioMode*) override;
    HRESULT GetRunningMode(tagTarnRunningMode*) override;
    HRESULT GetHardwareStatus(tagTarnHardwareStatus*) override;
    HRESULT IsAudioModeSupported(tagTarnAudioMode, LONG*, LPWSTR*) override;
    HRESULT SetParentWindow(HWND) override;
    HRESULT SetHardwareStatusLevel(LONG) override;
    HRESULT GetHardwareStatusLevel(LONG*) override;
    HRESULT IsControlPanelAvailable(LONG*) override;
    HRESULT ShowControlPanel(ULONG, ULONG) override;
    // The reserved methods occupy vtable slots. Taking one out of ITarnManager9 would move the
    // methods after it up by one, and a host built against the old layout would then call the
    // wrong function.
    HRESULT Reserved73(ULONG) override;
    HRESULT Reserved74(ULONG) override;
    HRESULT Reserved75() override;
    HRESULT GetPlateformType(tagTarnPlateformType*) override;
    HRESULT GetConstant78(LONG*) override;
    HRESULT ApplySamplingRateChange(tagTarnSamplingRate, tagTarnAudioMode) override;
    HRESULT GetConstant86(LONG*) override;
    HRESULT Reserved87(ULONG, ULONG, ULONG) override;
    HRESULT SetManagerParameterA(LONG) override;
    HRESULT GetManagerParameterA(LONG*) override;
    HRESULT SetManagerParameterB(LONG) override;
    HRESULT GetManagerParameterB(LONG*) override;
    HRESULT SetManagerOption(LONG) override;
    HRESULT GetManagerOption(LONG*) override;
    // No cookie is returned, so the sink pointer itself is what identifies a registration:
    // UnadviseEngineEvents has to be given the same object.
    HRESULT AdviseEngineEvents(IUnknown*, LONG) override;
    HRESULT UnadviseEngineEvents(IUnknown*) override;
    HRESULT BeginEngineSuspend() override;
    HRESULT EndEngineSuspend() override;
    HRESULT SetClientValue(LONG) override;
    HRESULT GetClientValue(LONG*) override;
    // the host's sources and targets (resources)
    HRESULT GetSources(ITarnSources**) override;
    HRESULT GetTargets(ITarnTargets**) override;
    HRESULT GetFreeSources(ITarnSources**) override;
    HRESULT GetFreeTargets(ITarnTargets**) override;
    HRESULT GetUsedSources(ITarnSources**) override;
    HRESULT GetUsedTargets(ITarnTargets**) override;
    // Turns a described source into a ULONG_PTR handle, which ReleaseSource,
    // GetResourceAudioDataFormat and IsResourceUsedByStudios take. Source and target handles have
    // the same plain integer type, so the compiler can't catch one passed for the other.
    HRESULT AcquireSource(tagTarnSOURCE*, ULONG_PTR*) override;
    HRESULT AcquireTarget(tagTarnTARGET*, ULONG_PTR*) override;
    HRESULT ReleaseSource(ULONG_PTR) override;
    HRESULT ReleaseTarget(ULONG_PTR) override;
    HRESULT GetResourceAudioDataFormat(ULONG_PTR, tagTarnAudioDataFormat*) override;
    // studios (studios)
    HRESULT CreateStudio(ULONG, ULONG, ITarnStudio**) override;
    HRESULT RunStudio(ITarnStudio*) override;
    HRESULT StopStudio(ITarnStudio*) override;
    HRESULT CreateStudioEx(ULONG, ULONG, ULONG*, ULONG, ULONG, ULONG*, ITarnStudio**) override;
    // Has exactly the parameter types of CreateStudioEx, so forwarding to the wrong one of the two
    // would compile without a warning.
    HRESULT CreateStudioSingleBoard(ULONG, ULONG, ULONG*, ULONG, ULONG, ULONG*,
                                    ITarnStudio**) override;
    HRESULT CreateStudioWithStripOptions(ULONG, ULONG, ULONG*, ULONG, ULONG, ULONG*, ULONG, ULONG*,
                                         ITarnStudio**) override;
    HRESULT GetMaxChannelCount(ULONG*, ULONG*) override;
    HRESULT CreateStudioEx3(ULONG, ULONG, ULONG, ULONG*, ULONG, ULONG, ULONG*, ULONG, ULONG*, ULONG,
                            ITarnStudio**) override;
    // sync sources and timecode events (timeCode)
    HRESULT SetSyncSource(tagTarnSyncSource) override;
    HRESULT GetSyncSource(tagTarnSyncSource*) override;
    HRESULT GetSyncStatus(tagTarnInputSignal*, LONG*) override;
    HRESULT GetTimeCodeEventName(LPWSTR*) override;
    HRESULT EnableWorkClock2FS(LONG) override;
    HRESULT IsWorkClock2FSEnabled(LONG*) override;
    HRESULT GetMidFrameTimeCodeEventName(LPWSTR*) override;
    HRESULT GetSyncSourceName(ULONG, tagTarnSyncSource, LPWSTR*) override;
    HRESULT ListSyncSources(ULONG, tagTarnSyncSource**, ULONG*) override;
    // the cards of the boards (cards)
    HRESULT IsAudioInterfacePresent(tagTarnAudioInterface, LONG*) override;
    HRESULT ListITarnDCs(ITarnDC***, ULONG*) override;
    HRESULT IsAudioInterfacePresentEx(ULONG, tagTarnAudioInterface, LONG*) override;
    HRESULT GetDCType(ULONG, tagTarnDCType*) override;
    HRESULT GetBoardDSPIndex(ULONG, LONG*) override;
    // loads and input signals (monitoring)
    HRESULT GetPeakLoad(ULONG, LONG, FLOAT*) override;
    HRESULT IsInputSignalPresent(tagTarnInputSignal, LONG*) override;
    HRESULT GetMonitoringRange(ULONG*, ULONG*) override;
    HRESULT IsInputSignalPresentEx(ULONG, tagTarnInputSignal, LONG*) override;
    HRESULT SuspendLoadMeasurement(LONG) override;
    HRESULT ResumeLoadMeasurement() override;
    HRESULT GetSampleBudget(ULONG, LONG, tagTarnSamplingRate, ULONG*) override;
    // names and channel information of resources (storage)
    HRESULT GetSourceName(tagTarnSOURCE*, LPWSTR*, LPWSTR*) override;
    HRESULT GetTargetName(tagTarnTARGET*, LPWSTR*, LPWSTR*) override;
    HRESULT UpdateResourcesName() override;
    HRESULT GetSourceChannelInfo(tagTarnSOURCE*, LONG*) override;
    HRESULT GetTargetChannelInfo(tagTarnTARGET*, LONG*) override;
    HRESULT UpdateChannelInfo() override;
    HRESULT IsResourceUsedByStudios(ULONG_PTR, LONG*) override;
    HRESULT IsResourceUsedByStudios2(ULONG_PTR, LONG*) override;
    // effects and host insert (effects)
    HRESULT ListEffects(tagTarnEffectDescription**, ULONG*) override;
    HRESULT CreateEffect(GUID, ITarnEffect**) override;
    HRESULT GetExternalTransitProcessingDelay(ULONG*) override;
    HRESULT GetInternalTransitProcessingDelay(ULONG*) override;
    HRESULT ListEffectsEx(tagTarnEffectDescriptionEx**, ULONG*) override;
    HRESULT IsHostInsertEnabled(LONG*) override;
    HRESULT SetHostInsertBufferSize(ULONG) override;
    HRESULT GetHostInsertBufferSize(ULONG*) override;
    HRESULT GetHostInsertBufferSizeRange(ULONG*, ULONG*) override;
    HRESULT GetHostInsertLatency(LONG*) override;
};

}  // namespace tarn::com
