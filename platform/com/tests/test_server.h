#pragma once
// The interfaces and classes of the test server (test_server.cpp), shared with the tests that
// drive it.

#include "platform/com/runtime.h"

namespace platform::com::test_server {

// {6B1A8D10-3C55-4A8E-9D0B-2F1E61A4C001}
inline constexpr CLSID CLSID_TestWidget{0x6B1A8D10, 0x3C55, 0x4A8E,
                                        {0x9D, 0x0B, 0x2F, 0x1E, 0x61, 0xA4, 0xC0, 0x01}};
// {6B1A8D10-3C55-4A8E-9D0B-2F1E61A4C002}
inline constexpr CLSID CLSID_TestGadget{0x6B1A8D10, 0x3C55, 0x4A8E,
                                        {0x9D, 0x0B, 0x2F, 0x1E, 0x61, 0xA4, 0xC0, 0x02}};
// Registered to the server but not in its class table.
// {6B1A8D10-3C55-4A8E-9D0B-2F1E61A4C003}
inline constexpr CLSID CLSID_TestUnserved{0x6B1A8D10, 0x3C55, 0x4A8E,
                                          {0x9D, 0x0B, 0x2F, 0x1E, 0x61, 0xA4, 0xC0, 0x03}};

// {6B1A8D10-3C55-4A8E-9D0B-2F1E61A4C101}
inline constexpr IID IID_ITestWidget{0x6B1A8D10, 0x3C55, 0x4A8E,
                                     {0x9D, 0x0B, 0x2F, 0x1E, 0x61, 0xA4, 0xC1, 0x01}};
// {6B1A8D10-3C55-4A8E-9D0B-2F1E61A4C102}
inline constexpr IID IID_ITestWidget2{0x6B1A8D10, 0x3C55, 0x4A8E,
                                      {0x9D, 0x0B, 0x2F, 0x1E, 0x61, 0xA4, 0xC1, 0x02}};
// {6B1A8D10-3C55-4A8E-9D0B-2F1E61A4C103}
inline constexpr IID IID_ITestGadget{0x6B1A8D10, 0x3C55, 0x4A8E,
                                     {0x9D, 0x0B, 0x2F, 0x1E, 0x61, 0xA4, 0xC1, 0x03}};

inline constexpr const char16_t* kWidgetProgId = u"TarnTest.Widget";
inline constexpr const char16_t* kWidgetProgIdVersioned = u"TarnTest.Widget.1";
inline constexpr const char16_t* kGadgetProgId = u"TarnTest.Gadget";
inline constexpr const char16_t* kGadgetProgIdVersioned = u"TarnTest.Gadget.1";

inline constexpr LONG kGadgetValue = 42;

}  // namespace platform::com::test_server

// Interfaces live at global scope, as every component interface does.
class ITestWidget : public IUnknown {
public:
    virtual HRESULT Add(LONG a, LONG b, LONG* sum) = 0;

protected:
    ~ITestWidget() = default;
};
TARN_DECLARE_IID(ITestWidget, platform::com::test_server::IID_ITestWidget);

class ITestWidget2 : public ITestWidget {
public:
    // The server's name for itself, in task memory that the caller frees.
    virtual HRESULT Describe(OLECHAR** text) = 0;

protected:
    ~ITestWidget2() = default;
};
TARN_DECLARE_IID(ITestWidget2, platform::com::test_server::IID_ITestWidget2);

class ITestGadget : public IUnknown {
public:
    virtual HRESULT GetValue(LONG* value) = 0;

protected:
    ~ITestGadget() = default;
};
TARN_DECLARE_IID(ITestGadget, platform::com::test_server::IID_ITestGadget);
