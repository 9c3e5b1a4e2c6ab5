#pragma once
// What the manager asks of the control panel's pages beyond IPropertyPage, and the frame that
// shows them as one property sheet. The pages (the UI layer's) implement IVNPropertyPage and
// IVNPersistXML; the frame is a class outside this library, found through the registry.
//
// IVNPersistXML receives the node and the content handler as IUnknown: the objects answer the
// bridge interfaces of platform/xml/com_bridge.h.
//
// Kept beside the storage that saves and applies the pages through them, below the manager's
// pages facet, which builds the pages and reads the storage's channel names.

#include "platform/com/unknown.h"
#include "tarn/kernel/board_pages.h"

using HWND = void*;

// What a page tells its frame about itself. The texts are task memory the caller frees; cb is 28,
// the record's size in the layout the frames were written against.
struct tagPROPPAGEINFO {
    ULONG cb;
    WCHAR* pszTitle;
    SIZE size;
    WCHAR* pszDocString;
    WCHAR* pszHelpFile;
    DWORD dwHelpContext;
};
using PROPPAGEINFO = tagPROPPAGEINFO;

// The pages' own operations after IPropertyPage's.
class IVNPropertyPage : public IPropertyPage {
public:
    // The page's group, in task memory the caller frees.
    virtual HRESULT GetCategory(WCHAR** pwcsCategory) = 0;
    virtual HRESULT ReservedOperation(void* pReserved) = 0;
    virtual HRESULT RestoreParent() = 0;
    // Sends the last applied values to the engine again, without asking the host's sinks.
    virtual HRESULT Reapply() = 0;
    // Bracket a settings-wide apply: begin on every page, apply every page, end on every page.
    virtual HRESULT BeginApply() = 0;
    virtual HRESULT EndApply() = 0;
    virtual HRESULT Validate() = 0;
    virtual HRESULT KeepsKeyMessage(tagMSG* pMessage, LONG* pbKeep) = 0;
    virtual HRESULT GetPageId(GUID* pId) = 0;

protected:
    ~IVNPropertyPage() = default;
};
// {E388665B-8FCB-4778-A2DA-292C6FB67848}
inline constexpr IID IID_IVNPropertyPage{
    0xE388665B, 0x8FCB, 0x4778, {0xA2, 0xDA, 0x29, 0x2C, 0x6F, 0xB6, 0x78, 0x48}};
TARN_DECLARE_IID(IVNPropertyPage, IID_IVNPropertyPage);

// A page's settings as XML: one element of the page's own below the node it is given.
class IVNPersistXML : public IUnknown {
public:
    virtual HRESULT HasNode(IUnknown* pNode, LONG* pbPresent) = 0;
    virtual HRESULT Load(IUnknown* pNode) = 0;
    virtual HRESULT Save(IUnknown* pContentHandler) = 0;

protected:
    ~IVNPersistXML() = default;
};
// {30989709-1E14-4E35-80DB-27F4AF61C961}
inline constexpr IID IID_IVNPersistXML{
    0x30989709, 0x1E14, 0x4E35, {0x80, 0xDB, 0x27, 0xF4, 0xAF, 0x61, 0xC9, 0x61}};
TARN_DECLARE_IID(IVNPersistXML, IID_IVNPersistXML);

// The frame as its pages see it (SetPageSite).
class IPropertyPageSite : public IUnknown {
public:
    // PROPPAGESTATUS_* flags: the page became dirty, or wants its values checked.
    virtual HRESULT OnStatusChange(DWORD dwFlags) = 0;
    virtual HRESULT GetLocaleID(DWORD* pLocaleID) = 0;
    virtual HRESULT GetPageContainer(IUnknown** ppUnk) = 0;
    virtual HRESULT TranslateAccelerator(tagMSG* pMsg) = 0;

protected:
    ~IPropertyPageSite() = default;
};
// {B196B28C-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IPropertyPageSite{
    0xB196B28C, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
TARN_DECLARE_IID(IPropertyPageSite, IID_IPropertyPageSite);
inline constexpr DWORD PROPPAGESTATUS_DIRTY = 0x01;
inline constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x02;

// The property-sheet frame. Operations 3 to 6 are the frame's own.
class IPropertySheetFrame : public IUnknown {
public:
    virtual HRESULT Reserved3() = 0;
    virtual HRESULT Reserved4() = 0;
    virtual HRESULT Reserved5() = 0;
    virtual HRESULT Reserved6() = 0;
    // Takes its own references to the pages it keeps; the caller keeps its own.
    virtual HRESULT AddPages(IPropertyPage** ppPages, ULONG uCount, const WCHAR* wcsCaption,
                             LONG nValue1, LONG nValue2, LONG nValue3, LONG nValue4,
                             LONG nValue5) = 0;
    virtual HRESULT Show(ULONG uValue, HWND hParentWnd, LONG nValue1, LONG nValue2,
                         const WCHAR* wcsCaption) = 0;

protected:
    ~IPropertySheetFrame() = default;
};
// {6008C374-F811-468A-B4B5-D6D0A7A771E3}
inline constexpr CLSID CLSID_PropertySheetFrame{
    0x6008C374, 0xF811, 0x468A, {0xB4, 0xB5, 0xD6, 0xD0, 0xA7, 0xA7, 0x71, 0xE3}};
// {D8DE611D-B870-4BB0-9AF3-73A74D8A07D3}
inline constexpr IID IID_IPropertySheetFrame{
    0xD8DE611D, 0xB870, 0x4BB0, {0x9A, 0xF3, 0x73, 0xA7, 0x4D, 0x8A, 0x07, 0xD3}};
TARN_DECLARE_IID(IPropertySheetFrame, IID_IPropertySheetFrame);
