/*
 * Holds a constant table that pairs a label and an IID with the expected answer of a manager that
 * has only been created, so that one loop can query each row and compare the result with its flag.
 * Nothing here runs or keeps state.
 */
#pragma once
// Every IID of the manager's interface map, with whether a fresh manager (created, not
// initialised, on no platform) hands it out.

#include "platform/com/marshal.h"
#include "tarn/com/state/manager_later_interfaces.h"

namespace tarn::com::testing {

// A plain aggregate: the rows below fill it by position, so changing the order of the fields means
// changing each row.
struct InterfaceCase {
    // A label for messages, not a key: the row for IID_IIODevicesManager is called "I/O devices
    // manager".
    const char* name;
    // Points at the IID's own definition rather than holding a copy. Compare the value behind it,
    // not the address.
    const IID* iid;
    // False speaks only of the fresh state; it doesn't say that the manager refuses the interface
    // once it is initialised.
    bool freshManagerAnswers;
};

// The bound comes from the rows, so a loop over the array takes in a new row by itself, but an
// interface added to the manager's map has to be entered here by hand. Don't infer a flag from a
// similar name: ITarnDC and ITarnDCEx are true while ITarnDC0 to ITarnDC5 are false, and
// ITarnDSPLoad is true while ITarnDMALoad is false.
inline constexpr InterfaceCase kManagerInterfaces[] = {
    {"ITarnManager", &IID_ITarnManager, true},
    {"ITarnManagerEx", &IID_ITarnManagerEx, true},
    {"ITarnManager2", &IID_ITarnManager2, true},
    {"ITarnManager3", &IID_ITarnManager3, true},
    {"ITarnManager4", &IID_ITarnManager4, true},
    {"ITarnManager5", &IID_ITarnManager5, true},
    {"ITarnManager6", &IID_ITarnManager6, true},
    {"ITarnManager7", &IID_ITarnManager7, true},
    {"ITarnManager8", &IID_ITarnManager8, true},
    {"ITarnManager9", &IID_ITarnManager9, true},
    {"ITarnPlaybackInterruptManager", &IID_ITarnPlaybackInterruptManager, false},
    {"I/O devices manager", &IID_IIODevicesManager, false},
    {"ITarnTessel", &IID_ITarnTessel, false},
    {"ITarnManagerPrivate", &IID_ITarnManagerPrivate, true},
    {"ITarnSyncServer", &IID_ITarnSyncServer, true},
    {"ITarnSyncServer2", &IID_ITarnSyncServer2, true},
    {"ITarnSyncClient", &IID_ITarnSyncClient, true},
    {"ITarnTimeCode", &IID_ITarnTimeCode, true},
    {"ITarnTimeCode2", &IID_ITarnTimeCode2, true},
    {"ITarnTimeCode3", &IID_ITarnTimeCode3, true},
    {"ITarnTimeCodeGenerator", &IID_ITarnTimeCodeGenerator, true},
    {"ITarnPrivateTimeCode", &IID_ITarnPrivateTimeCode, true},
    {"ITarnVarda", &IID_ITarnVarda, false},
    {"ITarnVardaEx", &IID_ITarnVardaEx, false},
    {"ITarnOndrel", &IID_ITarnOndrel, false},
    {"ITarnOndrel2", &IID_ITarnOndrel2, false},
    {"ITarnDirectIO", &IID_ITarnDirectIO, false},
    {"ITarnTimer", &IID_ITarnTimer, false},
    {"ITarnDebug", &IID_ITarnDebug, false},
    {"ITarnDC", &IID_ITarnDC, true},
    {"ITarnDCEx", &IID_ITarnDCEx, true},
    {"ITarnDCPrivate", &IID_ITarnDCPrivate, true},
    {"ITarnDC0", &IID_ITarnDC0, false},
    {"ITarnDC1", &IID_ITarnDC1, false},
    {"ITarnDC2", &IID_ITarnDC2, false},
    {"ITarnDC2Ex", &IID_ITarnDC2Ex, false},
    {"ITarnDC3", &IID_ITarnDC3, false},
    {"ITarnDC4", &IID_ITarnDC4, false},
    {"ITarnDC5", &IID_ITarnDC5, false},
    {"ITarnDua", &IID_ITarnDua, false},
    {"ITarnDC8", &IID_ITarnDC8, false},
    {"ITarnDebugKivo", &IID_ITarnDebugKivo, true},
    {"ITarnCommunicationMeter", &IID_ITarnCommunicationMeter, true},
    {"ITarnBoardMonitoring", &IID_ITarnBoardMonitoring, false},
    {"ITarnMemoryUsage", &IID_ITarnMemoryUsage, true},
    {"ITarnDebugLog", &IID_ITarnDebugLog, false},
    {"ITarnDSPLoad", &IID_ITarnDSPLoad, true},
    {"ITarnDMALoad", &IID_ITarnDMALoad, false},
    {"ITarnHostInsertLoad", &IID_ITarnHostInsertLoad, false},
    {"ITarnInputCheck", &IID_ITarnInputCheck, true},
    {"ITarnIOStatus", &IID_ITarnIOStatus, true},
    {"ITarnDSD", &IID_ITarnDSD, false},
    {"ITarnPropertyPages", &IID_ITarnPropertyPages, true},
    {"ITarnStorage", &IID_ITarnStorage, true},
    {"ITarnStorage2", &IID_ITarnStorage2, true},
    {"ITarnReWire", &IID_ITarnReWire, true},
    {"IPreamp", &IID_IPreamp, true},
    {"IMarshal", &IID_IMarshal, true},
};

}  // namespace tarn::com::testing
