/*
 * Checks the base types and result codes against fixed numbers: the bits of well-known HRESULTs,
 * the conversion from Win32 codes, the per-thread last error, and the packing of integers and
 * colours. Expected values are written out as literals where a mistake in a constant or a shift
 * would otherwise go unnoticed.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/core/hresult.h"
#include "platform/core/types.h"

TEST(HResult, WellKnownCodesHaveTheirPublishedValues) {
    struct Case {
        HRESULT hr;
        std::uint32_t bits;
    };
    const Case cases[] = {
        {S_OK, 0},
        {S_FALSE, 1},
        {E_NOTIMPL, 0x80004001u},
        {E_NOINTERFACE, 0x80004002u},
        {E_POINTER, 0x80004003u},
        {E_ABORT, 0x80004004u},
        {E_FAIL, 0x80004005u},
        {E_UNEXPECTED, 0x8000FFFFu},
        {E_OUTOFMEMORY, 0x8007000Eu},
        {E_INVALIDARG, 0x80070057u},
        {CLASS_E_NOAGGREGATION, 0x80040110u},
        {CLASS_E_CLASSNOTAVAILABLE, 0x80040111u},
        {REGDB_E_CLASSNOTREG, 0x80040154u},
    };
    // Compared as unsigned, because the failure codes are negative as HRESULTs while the table
    // holds their plain bits.
    for (const auto& c : cases) EXPECT_EQ(static_cast<std::uint32_t>(c.hr), c.bits);
}

TEST(HResult, SucceededAndFailedFollowTheSignBit) {
    EXPECT_TRUE(SUCCEEDED(S_OK));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_FALSE(FAILED(S_FALSE));
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_FALSE(SUCCEEDED(E_INVALIDARG));
}

TEST(HResult, FromWin32) {
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), E_INVALIDARG);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
    EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)), 0x800700B7u);
    // The code survives the trip into an HRESULT and back.
    EXPECT_EQ(HRESULT_CODE(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(HRESULT_FACILITY(E_INVALIDARG), 7u);
    // An HRESULT already (negative) passes through unchanged.
    EXPECT_EQ(HRESULT_FROM_WIN32(static_cast<DWORD>(E_FAIL)), E_FAIL);
    EXPECT_EQ(ERROR_ALREADY_EXISTS, 183u);
}

TEST(LastError, IsPerThread) {
    SetLastError(ERROR_ALREADY_EXISTS);
    // Starts at a value other than ERROR_SUCCESS, so the check below proves that the thread really
    // stored what it read.
    DWORD seenByOther = 1;
    // The new thread must see no error although this one has set one, and what it sets must not
    // reach this thread. The join comes before the checks, so seenByOther is read only after it
    // was written.
    std::thread([&] {
        seenByOther = GetLastError();
        SetLastError(ERROR_ACCESS_DENIED);
    }).join();
    EXPECT_EQ(seenByOther, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
}

TEST(Types, LargeIntegerHalvesOverlayTheQuadPart) {
    LARGE_INTEGER li;
    // -2 is 0xFFFFFFFFFFFFFFFE: the low half reads as 0xFFFFFFFE and the signed high half, all
    // ones, as -1.
    li.QuadPart = -2;
    EXPECT_EQ(li.u.LowPart, 0xFFFFFFFEu);
    EXPECT_EQ(li.u.HighPart, -1);
    ULARGE_INTEGER ul;
    ul.QuadPart = 0x0000000100000002ull;
    EXPECT_EQ(ul.u.LowPart, 2u);
    EXPECT_EQ(ul.u.HighPart, 1u);
}

TEST(Types, ColorAndWordHelpers) {
    // Red lies in the lowest byte, so the hex value reads in the order blue, green, red.
    constexpr COLORREF c = RGB(0x12, 0x34, 0x56);
    static_assert(c == 0x563412u);
    EXPECT_EQ(GetRValue(c), 0x12);
    EXPECT_EQ(GetGValue(c), 0x34);
    EXPECT_EQ(GetBValue(c), 0x56);
    // The low word is the first argument; the pair makes 0xDEADBEEF.
    EXPECT_EQ(LOWORD(MAKELONG(0xBEEF, 0xDEAD)), 0xBEEF);
    EXPECT_EQ(HIWORD(MAKELONG(0xBEEF, 0xDEAD)), 0xDEAD);
}
