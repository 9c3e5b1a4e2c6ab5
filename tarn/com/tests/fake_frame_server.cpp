// A property-sheet frame for the tests: an in-process server whose frame writes each call, one
// line each, to the file named by TARN_TEST_FRAME_LOG. It keeps a reference to every page it is
// given until it goes, as a frame showing them would.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/com/class_table.h"
#include "platform/com/object.h"
#include "platform/com/server.h"
#include "platform/core/wstring.h"
#include "tarn/com/storage/property_sheet_interfaces.h"

namespace {

using namespace platform::com;

// Opens, appends and closes on each call, so a line is in the file as soon as the call returns and
// lines from several frames follow one another in call order. With the variable unset, or the file
// not openable, the line is dropped and the caller isn't told.
void Write(const std::string& line) {
    const char* path = std::getenv("TARN_TEST_FRAME_LOG");
    if (path == nullptr) return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

std::string Pointer(const void* p) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// A null string is written as <null>, which keeps it apart from an empty one in the log.
std::string Text(const WCHAR* text) {
    return text == nullptr ? std::string("<null>") : platform::Utf16ToUtf8(text);
}

class CFakeFrame : public ObjectRoot, public IPropertySheetFrame {
public:
    using Interfaces = InterfaceMap<InterfaceEntry<IPropertySheetFrame>>;

    CFakeFrame() { Write("create"); }
    // The pages go before the line is written, so "destroy" in the log means this frame has
    // already given back its references.
    ~CFakeFrame() {
        for (IPropertyPage* page : m_pages) page->Release();
        Write("destroy");
    }

    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved4() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT Reserved6() override { return E_NOTIMPL; }
    HRESULT AddPages(IPropertyPage** pages, ULONG count, const WCHAR* caption, LONG a, LONG b,
                     LONG c, LONG d, LONG e) override {
        std::string line = "AddPages " + std::to_string(count) + " " + Text(caption) + " " +
                           std::to_string(a) + "," + std::to_string(b) + "," +
                           std::to_string(c) + "," + std::to_string(d) + "," + std::to_string(e);
        // One reference per entry, paired with the Release in the destructor. Later calls add to
        // the list, and a page given twice is held and released twice. With two pages, caption
        // "Setup" and zeros, the line reads "AddPages 2 Setup 0,0,0,0,0" followed by the two page
        // pointers.
        for (ULONG i = 0; i < count; ++i) {
            line += " " + Pointer(pages[i]);
            pages[i]->AddRef();
            m_pages.push_back(pages[i]);
        }
        Write(line);
        return S_OK;
    }
    // Opens no window and returns at once, so a test needs nobody to close the sheet.
    HRESULT Show(ULONG value, HWND parent, LONG a, LONG b, const WCHAR* caption) override {
        Write("Show " + std::to_string(value) + " " + Pointer(parent) + " " + std::to_string(a) +
              " " + std::to_string(b) + " " + Text(caption));
        return S_OK;
    }

private:
    std::vector<IPropertyPage*> m_pages;
};

ClassTable g_classes{ClassEntry::Of<CFakeFrame>(CLSID_PropertySheetFrame)};

}  // namespace

HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    return g_classes.GetClassObject(rclsid, riid, ppv);
}
HRESULT DllCanUnloadNow() { return ModuleCanUnloadNow(); }
// Registration writes nothing here.
HRESULT DllRegisterServer() { return E_NOTIMPL; }
HRESULT DllUnregisterServer() { return E_NOTIMPL; }
