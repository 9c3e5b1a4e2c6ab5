/*
 * Manages preset files from two folders and the combo box that offers them. FillPresetList scans
 * the folders into a list and must run before existing presets can be chosen; each combo row
 * carries its preset's key, through which the selection is traced back to the list. Loading and
 * comparing both read the file afresh and hand its page element to the page, where a compare
 * result of 0 means equal settings and 1 means different ones. Saving builds the document in
 * memory and then replaces a listed preset's file or creates one in the second folder. After these
 * actions the combo is rebuilt from the list.
 */
#include "tarn/ui/pages/model/presets.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "platform/core/format.h"
#include "platform/core/wstring.h"
#include "platform/eventlog/message_box.h"
#include "platform/ui/prompts.h"
#include "platform/xml/text_file.h"
#include "tarn/ui/pages/model/page_xml.h"

namespace tarn::ui::pages {
namespace {

constexpr std::u16string_view kExtension = u".pms";
constexpr std::u16string_view kSheetElement = u"VNPropertySheet";
// Accepted on reading when kSheetElement is absent; saving writes kSheetElement only.
constexpr std::u16string_view kOldSheetElement = u"VNTarnProperties";
constexpr std::u16string_view kPageElement = u"Tarn_FormatAndSync";
constexpr std::u16string_view kModifiedMarker = u" (modified)";
const std::u16string kSeparator(64, u'_');
// What a preset name may not carry into its file name.
constexpr std::u16string_view kFileNameBreakers = u"\"*./:<>?\\|";

// Room for "_NNNN", the extension and the writer's temporary suffix within a file name of 255
// bytes.
constexpr std::size_t kMaxFileNameBytes = 200;
// A question no one could see answers No: nothing is replaced or deleted unasked.
constexpr UINT kConfirm = platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_DEFBUTTON2;
// Past this many taken names a save gives up instead of trying for ever.
constexpr int kMaxNameSuffix = 9999;

std::filesystem::path ToPath(std::u16string_view path) {
    return std::filesystem::path(platform::Utf16ToUtf8(path));
}

// Two of these results steer the callers: OnPresetSave moves on to another file name on
// ERROR_ALREADY_EXISTS, and OnPresetDelete takes ERROR_FILE_NOT_FOUND as done. Changing either
// mapping changes those flows.
HRESULT FromErrno(int error) {
    switch (error) {
        case EEXIST:
            return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
        case ENOENT:
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        case EACCES:
        case EPERM:
        case EROFS:
            return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
        default:
            return E_FAIL;
    }
}

class SystemFiles final : public IPresetFiles {
public:
    // A folder that cannot be opened gives an empty list, and an error on the way ends the listing
    // with the names found so far. The type check has its own error code, so one unreadable entry
    // is skipped without ending the loop.
    std::vector<std::string> List(const std::filesystem::path& folder) override {
        std::vector<std::string> names;
        std::error_code error;
        std::filesystem::directory_iterator it(folder, error);
        for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
            std::error_code typeError;
            if (it->is_regular_file(typeError)) names.push_back(it->path().filename().string());
        }
        return names;
    }
    HRESULT Read(const std::filesystem::path& file, std::string& bytes) override {
        return platform::xml::ReadFileBytes(file, bytes);
    }
    HRESULT Create(const std::filesystem::path& file, std::string_view bytes) override {
        // Claiming the name first keeps a file made meanwhile by someone else from being
        // replaced; the content then arrives whole through the replacing write.
        std::FILE* claimed = std::fopen(file.c_str(), "wbxe");
        if (claimed == nullptr) return FromErrno(errno);
        std::fclose(claimed);
        const HRESULT hr = Replace(file, bytes);
        // The claim has already made an empty file under this name, so a failed write must take it
        // away again; otherwise the next scan would list it as a preset.
        if (FAILED(hr)) {
            std::error_code error;
            std::filesystem::remove(file, error);
        }
        return hr;
    }
    HRESULT Replace(const std::filesystem::path& file, std::string_view bytes) override {
        return platform::xml::WriteFileBytes(file, bytes);
    }
    HRESULT Remove(const std::filesystem::path& file) override {
        std::error_code error;
        // False can mean either that nothing was there or that removal failed; the error code
        // tells the two apart.
        if (std::filesystem::remove(file, error)) return S_OK;
        return error ? FromErrno(error.value()) : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
};

bool HasPresetExtension(std::u16string_view name) {
    // The length test comes first because the subtraction is unsigned and would wrap for a name
    // shorter than the extension. Case does not matter, so "A.PMS" counts too.
    return name.size() >= kExtension.size() &&
           platform::EqualsNoCase(name.substr(name.size() - kExtension.size()), kExtension);
}

}  // namespace

IPresetFiles& SystemPresetFiles() {
    static SystemFiles files;
    return files;
}

// ---- CPresetsList ----

CPresetInfo& CPresetsList::Append(CPresetInfo info) {
    // Keys come from a counter and not from the position, so removing one preset leaves the keys
    // of the others valid.
    info.m_key = m_nextKey++;
    // Each preset has its own allocation, so its address holds while the vector grows;
    // FillPresetCombo relies on that when it compares addresses.
    m_items.push_back(std::make_unique<CPresetInfo>(std::move(info)));
    return *m_items.back();
}

bool CPresetsList::Remove(DWORD_PTR key) {
    const auto it = std::find_if(m_items.begin(), m_items.end(),
                                 [key](const auto& item) { return item->m_key == key; });
    if (it == m_items.end()) return false;
    // This destroys the preset, so a pointer from Find or Selected to it must not be used
    // afterwards.
    m_items.erase(it);
    return true;
}

CPresetInfo* CPresetsList::Find(DWORD_PTR key) {
    // Zero is the item data of the separator row, so choosing that row finds no preset.
    if (key == 0) return nullptr;
    for (const auto& item : m_items)
        if (item->m_key == key) return item.get();
    return nullptr;
}

// ---- CPresetController ----

CPresetController::CPresetController(IPresetPage& page, std::u16string firstFolder,
                                     std::u16string secondFolder)
    : m_page(page),
      m_firstFolder(std::move(firstFolder)),
      m_secondFolder(std::move(secondFolder)),
      m_files(&SystemPresetFiles()) {
    // File names are appended to the folders as they stand.
    for (std::u16string* folder : {&m_firstFolder, &m_secondFolder})
        if (!folder->empty() && folder->back() != u'/') folder->push_back(u'/');
}

CPresetController::~CPresetController() = default;

platform::ui::CComboModel* CPresetController::Combo() {
    return m_page.Controls().Combo(kPresetComboId);
}

// The combo holds the selection; no copy is kept here. The result is null without a combo, without
// a selected row, or on the separator.
CPresetInfo* CPresetController::Selected() {
    platform::ui::CComboModel* combo = Combo();
    if (combo == nullptr || combo->GetCurSel() < 0) return nullptr;
    return m_presets.Find(combo->GetItemData(combo->GetCurSel()));
}

// Answers 1 and leaves the list alone when neither folder is set, and 0 after a rescan, which also
// clears the selection.
int CPresetController::FillPresetList() {
    if (m_firstFolder.empty() && m_secondFolder.empty()) return 1;
    m_presets.Clear();
    // The first folder has to be scanned first: FillPresetCombo puts its one separator before the
    // first entry that is not from it.
    if (!m_firstFolder.empty()) ScanFolder(m_firstFolder, true);
    if (!m_secondFolder.empty()) ScanFolder(m_secondFolder, false);
    FillPresetCombo(nullptr, false);
    return 0;
}

void CPresetController::ScanFolder(const std::u16string& folder, bool first) {
    std::vector<std::string> names = m_files->List(ToPath(folder));
    // Directory order is unspecified; sorting the names gives the list a stable order, by bytes
    // and so with capitals before small letters.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::u16string wide = platform::Utf8ToUtf16(name);
        // A name that is not UTF-8 could not be found again by its listed path.
        if (!HasPresetExtension(wide) || platform::Utf16ToUtf8(wide) != name) continue;
        CPresetInfo info;
        info.m_path = folder + wide;
        // Passing an info reads only the name and the write protection; the page's settings stay
        // as they are. The result is not examined, so a file without a usable sheet is listed as
        // well.
        OpenPresetFile(info.m_path, &info, false);
        info.m_inFirstFolder = first;
        m_presets.Append(std::move(info));
    }
}

// Rebuilds all rows. The selected preset is recognised by address, so it must be the list's own
// object and not a copy. With two presets from the first folder and one from the second, the rows
// are 0 and 1, the separator at 2, and the last preset at 3.
void CPresetController::FillPresetCombo(const CPresetInfo* selected, bool modified) {
    platform::ui::CComboModel* combo = Combo();
    if (combo == nullptr) return;
    combo->ResetContent();
    bool separated = false;
    int selection = -1;
    for (std::size_t i = 0; i < m_presets.Count(); ++i) {
        const CPresetInfo& info = m_presets[i];
        if (!info.m_inFirstFolder && !separated) {
            combo->AddString(kSeparator, 0);
            separated = true;
        }
        std::u16string text = info.m_name;
        // The marker goes into the row's text only; m_name stays clean for the name search in
        // OnPresetSave.
        if (&info == selected && modified) text += kModifiedMarker;
        const int index = combo->AddString(std::move(text), info.m_key);
        if (&info == selected) selection = index;
    }
    // Still -1, meaning no selection, when selected is null or not in the list.
    combo->SetCurSel(selection);
}

// The caller supplies the document, so the tree behind the returned node outlives this call. An
// unreadable file, a failed parse and a missing sheet element all give an empty node.
platform::xml::Node CPresetController::OpenSheet(const std::u16string& path,
                                                 platform::xml::Document& document) {
    std::string bytes;
    if (FAILED(m_files->Read(ToPath(path), bytes)) || FAILED(document.LoadBytes(bytes))) return {};
    const platform::xml::Node top = document.AsNode();
    platform::xml::Node sheet = top.SelectSingleNode(kSheetElement);
    return sheet ? sheet : top.SelectSingleNode(kOldSheetElement);
}

// Works in three ways. With an info it fills in the name and write protection and answers 0.
// Without one it passes the page element to the page, either to load the settings or, with compare
// set, to test them; the page's answer is then returned.
int CPresetController::OpenPresetFile(const std::u16string& path, CPresetInfo* info, bool compare) {
    m_page.CaptureControls();
    platform::xml::Document document;
    const platform::xml::Node sheet = OpenSheet(path, document);
    if (info != nullptr) {
        if (!sheet) return 0;
        const platform::xml::Node name = sheet.SelectSingleNode(u"Preset/PresetName");
        info->m_name = name ? name.Text() : std::u16string();
        LONG readOnly = 0;
        // A missing entry or one without a number counts as writable; any number but 0 protects
        // the preset.
        info->m_readOnly =
            SUCCEEDED(XmlGetLong(sheet, u"Preset/ReadOnly/text()", readOnly)) && readOnly != 0;
        return 0;
    }
    const platform::xml::Node element =
        sheet ? sheet.SelectSingleNode(kPageElement) : platform::xml::Node();
    // A file with nothing to compare matches no settings: it is never taken for the current
    // ones, and shows as modified when selected.
    if (!element) return compare ? 1 : 0;
    return m_page.ReadSettings(element, compare);
}

// The steps form a chain on hr: after the first failure the remaining ones are skipped and the
// error is returned before any file is opened.
HRESULT CPresetController::WritePresetFile(const std::u16string& name, const std::u16string& path,
                                           bool create) {
    m_page.CaptureControls();
    platform::xml::SaxWriter writer;
    HRESULT hr = writer.SetVersion(u"1.0");
    if (SUCCEEDED(hr)) hr = writer.SetEncoding(u"UTF-16");
    writer.SetStandalone(true);
    writer.SetIndent(true);
    platform::xml::SaxAttributes attributes;
    // The document is whole in memory before the file is touched: a failure on the way leaves
    // the file as it was.
    if (SUCCEEDED(hr)) hr = writer.StartDocument();
    if (SUCCEEDED(hr)) hr = writer.StartElement(kSheetElement, &attributes);
    if (SUCCEEDED(hr)) hr = XmlWriteInt(&writer, &attributes, u"Version", 1);
    if (SUCCEEDED(hr)) hr = writer.StartElement(u"Preset", &attributes);
    if (SUCCEEDED(hr)) hr = XmlWriteString(&writer, &attributes, u"PresetName", name);
    // Presets saved here are writable, so they can later be replaced or deleted through the same
    // page.
    if (SUCCEEDED(hr)) hr = XmlWriteInt(&writer, &attributes, u"ReadOnly", 0);
    if (SUCCEEDED(hr)) hr = writer.EndElement(u"Preset");
    if (SUCCEEDED(hr)) hr = m_page.SavePageElement(&writer);
    if (SUCCEEDED(hr)) hr = writer.EndElement(kSheetElement);
    if (SUCCEEDED(hr)) hr = writer.EndDocument();
    if (FAILED(hr)) return hr;
    // The bytes have to be in the encoding declared above, UTF-16, or a reader would be misled by
    // the declaration.
    const std::string bytes =
        platform::xml::EncodeText(writer.Output(), platform::xml::TextEncoding::Utf16);
    // Create refuses a name that exists, which OnPresetSave needs for its search; Replace
    // overwrites the file of a preset already listed.
    return create ? m_files->Create(ToPath(path), bytes) : m_files->Replace(ToPath(path), bytes);
}

void CPresetController::UpdatePresetMarker() {
    const CPresetInfo* selected = Selected();
    if (selected == nullptr) return;
    // The file is read again for each check, so the marker reflects its present content. Only the
    // answer 1 adds the marker.
    FillPresetCombo(selected, OpenPresetFile(selected->m_path, nullptr, true) == 1);
}

void CPresetController::SelectMatchingPreset() {
    const auto matches = [this](const CPresetInfo& info) {
        return OpenPresetFile(info.m_path, nullptr, true) == 0;
    };
    // The current selection is tried first, so among presets with equal settings the choice does
    // not jump to another one.
    if (const CPresetInfo* selected = Selected(); selected != nullptr && matches(*selected)) {
        FillPresetCombo(selected, false);
        return;
    }
    // False comes first, so a match in the second folder wins over one in the first. The search
    // stops at the first match, having read one file for each preset tried.
    for (const bool first : {false, true}) {
        for (std::size_t i = 0; i < m_presets.Count(); ++i) {
            const CPresetInfo& info = m_presets[i];
            if (info.m_inFirstFolder == first && matches(info)) {
                FillPresetCombo(&info, false);
                return;
            }
        }
    }
    FillPresetCombo(nullptr, false);
}

// True says that the id is one of the preset controls, even when the notification is one that is
// ignored here; false leaves the command to the caller.
bool CPresetController::OnCommand(int id, UINT notification) {
    using platform::ui::BN_CLICKED;
    switch (id) {
        case kPresetComboId:
            if (notification == platform::ui::CBN_SELCHANGE) OnPresetSelected();
            return true;
        case kPresetReloadId:
            if (notification == BN_CLICKED) OnPresetReload();
            return true;
        case kPresetSaveId:
            if (notification == BN_CLICKED) OnPresetSave();
            return true;
        case kPresetDeleteId:
            if (notification == BN_CLICKED) OnPresetDelete();
            return true;
        default:
            return false;
    }
}

void CPresetController::OnPresetSelected() {
    platform::ui::CComboModel* combo = Combo();
    if (combo == nullptr || combo->GetCurSel() < 0) return;
    const CPresetInfo* selected = Selected();
    if (selected == nullptr) {
        // The chosen row is the separator, which stands for no preset, so the selection is
        // dropped.
        combo->SetCurSel(-1);
        return;
    }
    OpenPresetFile(selected->m_path, nullptr, false);
    // Comparing right after the load makes the marker show when the page did not end up with the
    // file's settings.
    UpdatePresetMarker();
}

void CPresetController::OnPresetReload() {
    // Selecting the same preset again reads its file anew and puts its settings over those changed
    // on the page.
    OnPresetSelected();
}

// OnPresetSave asks this besides trying the disk: a listed file may have been deleted meanwhile,
// and reusing its path would leave two entries for one file.
bool CPresetController::IsListed(const std::u16string& path) const {
    for (std::size_t i = 0; i < m_presets.Count(); ++i)
        if (m_presets[i].m_path == path) return true;
    return false;
}

// The format must hold exactly one %s, which receives the name.
void CPresetController::ReportFailure(const char16_t* format, const std::u16string& name,
                                      const char16_t* caption) {
    platform::ShowMessageBox(m_page.OwnerWindow(), platform::FormatW(format, name.c_str()), caption,
                             platform::MB_OK | platform::MB_ICONERROR);
}

void CPresetController::OnPresetSave() {
    platform::ui::TextRequest request;
    request.owner = m_page.OwnerWindow();
    request.caption = u"Create a new Preset";
    request.label = u"Name";
    request.okText = u"Save";
    request.cancelText = u"Cancel";
    request.allowEmpty = false;
    if (const CPresetInfo* selected = Selected()) request.text = selected->m_name;
    // New presets go to the second folder only; without one, saving ends before the user is asked
    // for a name.
    if (m_secondFolder.empty()) return;
    const std::optional<std::u16string> answer = platform::ui::Prompts().AskText(request);
    // An empty name would give a hidden file that the list shows with no name.
    if (!answer || answer->empty()) return;
    const std::u16string& name = *answer;

    for (std::size_t i = 0; i < m_presets.Count(); ++i) {
        CPresetInfo& existing = m_presets[i];
        // The comparison is exact, so "Rock" and "rock" are two presets. Both folders are
        // searched, and a match is rewritten in its own place.
        if (existing.m_name != name) continue;
        if (existing.m_readOnly) {
            platform::ShowMessageBox(
                request.owner,
                u"This Preset already exist and cannot be replaced because it is write-protected.",
                u"Preset replacement error", platform::MB_OK | platform::MB_ICONINFORMATION);
            return;
        }
        if (platform::ShowMessageBox(
                request.owner,
                u"This preset already exist.\n\nWould you like to replace the existing preset?",
                u"Confirm Preset replacement", kConfirm) != platform::IDYES)
            return;
        // The preset is selected before the write because UpdatePresetMarker works on the
        // selection. If the write fails, the comparison with the file then decides whether the
        // marker appears.
        FillPresetCombo(&existing, false);
        if (FAILED(WritePresetFile(existing.m_name, existing.m_path, false)))
            ReportFailure(u"The Preset %s could not be saved.", existing.m_name,
                          u"Preset save error");
        UpdatePresetMarker();
        return;
    }

    // Names that differ only in characters a file name cannot hold get files of their own.
    const std::u16string stem = m_secondFolder + MakePresetFileName(name);
    // This value stands if every candidate path is already listed and no write is tried, so the
    // save is then reported as failed.
    HRESULT hr = HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
    std::u16string path;
    // With "a?b" saved as "a_b.pms", a preset named "a:b" has the same stem and gets "a_b_2.pms".
    // Only a name already taken leads to the next suffix; another error ends the search, as
    // success does.
    for (int suffix = 1; suffix <= kMaxNameSuffix; ++suffix) {
        path = stem;
        if (suffix > 1) path += u"_" + platform::Utf8ToUtf16(std::to_string(suffix));
        path += kExtension;
        if (IsListed(path)) continue;
        hr = WritePresetFile(name, path, true);
        if (hr != HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS)) break;
    }
    if (FAILED(hr)) {
        ReportFailure(u"The Preset %s could not be saved.", name, u"Preset save error");
        return;
    }
    CPresetInfo info;
    info.m_name = name;
    info.m_path = path;
    info.m_readOnly = false;
    info.m_inFirstFolder = false;
    // Append returns the stored object, whose address FillPresetCombo needs to select it. The file
    // was just written from the page, so no marker is asked for.
    FillPresetCombo(&m_presets.Append(std::move(info)), false);
}

void CPresetController::OnPresetDelete() {
    const CPresetInfo* selected = Selected();
    if (selected == nullptr) return;
    const void* owner = m_page.OwnerWindow();
    if (selected->m_readOnly) {
        platform::ShowMessageBox(
            owner,
            platform::FormatW(u"The Preset %s cannot be deleted because it is write-protected.",
                              selected->m_name.c_str()),
            u"Delete of read-only Preset", platform::MB_OK | platform::MB_ICONINFORMATION);
        return;
    }
    if (platform::ShowMessageBox(
            owner,
            platform::FormatW(u"Are you sure you want to delete %s", selected->m_name.c_str()),
            u"Confirm Preset delete", kConfirm) != platform::IDYES)
        return;
    // A file already gone is what was asked for.
    const HRESULT hr = m_files->Remove(ToPath(selected->m_path));
    if (FAILED(hr) && hr != HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
        ReportFailure(u"The Preset %s could not be deleted.", selected->m_name,
                      u"Preset delete error");
        return;
    }
    // The entry goes only after its file is gone, so a failed delete leaves it listed. The
    // selected pointer is invalid from here on.
    m_presets.Remove(selected->m_key);
    FillPresetCombo(nullptr, false);
}

// Builds the file name without folder or extension. Different names can give the same result, so
// the caller has to resolve clashes.
std::u16string CPresetController::MakePresetFileName(std::u16string_view name) {
    std::u16string file;
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char16_t c = name[i];
        std::size_t units = 1;
        // The length the character takes in UTF-8, since the limit counts bytes on disk and not
        // UTF-16 units: "A" takes 1, "é" 2 and "€" 3, while a surrogate pair takes 4.
        std::size_t size = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        if (platform::IsHighSurrogate(c) && i + 1 < name.size() &&
            platform::IsLowSurrogate(name[i + 1])) {
            units = 2;
            size = 4;
        } else if (platform::IsHighSurrogate(c) || platform::IsLowSurrogate(c)) {
            // A lone half has no file name of its own: it would not be found again.
            c = u'_';
            size = 1;
        }
        // Control characters (a NUL above all) never reach a file name either.
        if (kFileNameBreakers.find(c) != std::u16string_view::npos || c < 0x20 || c == 0x7F)
            c = u'_';
        // Stops before a character that would not fit, so none is cut in half: 66 "€" make 198
        // bytes, and a 67th would make 201, past the limit of 200.
        if (bytes + size > kMaxFileNameBytes) break;
        bytes += size;
        file += c;
        // Takes the low half along with its high half and moves past it, so the loop does not meet
        // it as a lone one.
        if (units == 2) file += name[++i];
    }
    return file;
}

}  // namespace tarn::ui::pages
