#pragma once
// The named presets of the formats and sync page: ".pms" files in the two preset folders the host
// gives the manager, each a settings document that holds only the page's element. The controller
// lists them in the page's preset combo, recalls one into the page's dialog values, marks the
// selected one " (modified)" while the page's values differ from it, and saves, replaces and
// deletes them; the user's choices come through the prompts and message boxes.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/core/types.h"
#include "platform/ui/dialog_controls.h"
#include "platform/xml/document.h"
#include "platform/xml/sax_writer.h"

namespace tarn::ui::pages {

// Controls of the "Preset" group.
inline constexpr int kPresetGroupId = 1690;
inline constexpr int kPresetComboId = 1686;
inline constexpr int kPresetReloadId = 1687;
inline constexpr int kPresetSaveId = 1688;
inline constexpr int kPresetDeleteId = 1689;

// What the presets need of the formats and sync page.
class IPresetPage {
public:
    // The page's controls into its dialog values (a saving data exchange).
    virtual void CaptureControls() = 0;
    // The page's ReadSettings of a "Tarn_FormatAndSync" element: compare false loads the
    // values present (and refreshes the page), answering 0; compare true answers 1 when a
    // present key differs from the current dialog values, else 0.
    virtual int ReadSettings(const platform::xml::Node& element, bool compare) = 0;
    // Writes the page's element with its current dialog values (IVNPersistXML::Save).
    virtual HRESULT SavePageElement(platform::xml::SaxContentHandler* handler) = 0;
    // The page's window, owner of boxes and of the name dialog (may be null).
    virtual const void* OwnerWindow() = 0;
    virtual platform::ui::CDialogControls& Controls() = 0;

protected:
    ~IPresetPage() = default;
};

// The file operations of the presets; tests put their own in place to make one fail.
class IPresetFiles {
public:
    // The names of the regular files in the folder; none when it cannot be read.
    virtual std::vector<std::string> List(const std::filesystem::path& folder) = 0;
    virtual HRESULT Read(const std::filesystem::path& file, std::string& bytes) = 0;
    // Makes a new file with the bytes; HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS) when anything of
    // that name exists already, which is left alone.
    virtual HRESULT Create(const std::filesystem::path& file, std::string_view bytes) = 0;
    // Replaces the file's whole content; on failure the file stays as it was.
    virtual HRESULT Replace(const std::filesystem::path& file, std::string_view bytes) = 0;
    virtual HRESULT Remove(const std::filesystem::path& file) = 0;

protected:
    ~IPresetFiles() = default;
};

// The process's file system.
IPresetFiles& SystemPresetFiles();

// One preset file found or created.
struct CPresetInfo {
    std::u16string m_name;  // "Preset/PresetName"; empty when the file cannot be read
    std::u16string m_path;
    // "Preset/ReadOnly"; true until the file has been read, so that a file that cannot be
    // read is never replaced or deleted from the page.
    bool m_readOnly = true;
    bool m_inFirstFolder = false;
    // The combo entry's item data: never 0 (the separator's) and never reused.
    DWORD_PTR m_key = 0;
};

// The presets in list order: the first folder's, the second folder's, then those saved since.
class CPresetsList {
public:
    // Gives the record its key.
    CPresetInfo& Append(CPresetInfo info);
    // False for an unknown key.
    bool Remove(DWORD_PTR key);
    void Clear() { m_items.clear(); }
    // Null for an unknown key (0 included).
    CPresetInfo* Find(DWORD_PTR key);
    std::size_t Count() const { return m_items.size(); }
    CPresetInfo& operator[](std::size_t index) { return *m_items[index]; }
    const CPresetInfo& operator[](std::size_t index) const { return *m_items[index]; }

private:
    std::vector<std::unique_ptr<CPresetInfo>> m_items;
    DWORD_PTR m_nextKey = 1;
};

class CPresetController {
public:
    // The two preset folders as ITarnPropertyPages holds them (empty: not given).
    CPresetController(IPresetPage& page, std::u16string firstFolder, std::u16string secondFolder);
    ~CPresetController();
    CPresetController(const CPresetController&) = delete;
    CPresetController& operator=(const CPresetController&) = delete;

    // Scans the folders and fills combo 1686; 1 when both folders are empty (no presets).
    int FillPresetList();
    void UpdatePresetMarker();
    void SelectMatchingPreset();
    // Commands of controls 1686 (CBN_SELCHANGE), 1687, 1688, 1689 (BN_CLICKED); true when
    // `id` was one of them.
    bool OnCommand(int id, UINT notification);

    // Rebuilds the combo from the list and selects `selected` (none: no selection), marked
    // " (modified)" when `modified` is set.
    void FillPresetCombo(const CPresetInfo* selected, bool modified);
    // Captures the page's controls, then reads the file. With a record: its name and write
    // protection, 0. Without, compare false: the page loads the file's element and answers
    // as its ReadSettings; a file without one changes nothing and answers 0. Without, compare
    // true: 1 when the file's values differ from the page's, or when it has none to compare.
    int OpenPresetFile(const std::u16string& path, CPresetInfo* info, bool compare);
    // The whole document with the page's current values, then the file: a new one (`create`:
    // never over an existing file) or the replaced preset's own.
    HRESULT WritePresetFile(const std::u16string& name, const std::u16string& path, bool create);

    void OnPresetSelected();
    void OnPresetReload();
    void OnPresetSave();
    void OnPresetDelete();

    // The file name (without ".pms") of a new preset: characters a file name cannot or should
    // not hold become '_', and the name is kept short enough for any file system.
    static std::u16string MakePresetFileName(std::u16string_view name);

    // The folders as used: a given folder ends with a separator.
    const std::u16string& FirstFolder() const { return m_firstFolder; }
    const std::u16string& SecondFolder() const { return m_secondFolder; }
    CPresetsList& Presets() { return m_presets; }
    // The file operations from now on; the default is the process's file system.
    void SetFiles(IPresetFiles& files) { m_files = &files; }

private:
    platform::ui::CComboModel* Combo();
    // The record of the selected entry; null without one or for the separator.
    CPresetInfo* Selected();
    void ScanFolder(const std::u16string& folder, bool first);
    // Loads the file and finds its sheet element; null when it cannot.
    platform::xml::Node OpenSheet(const std::u16string& path, platform::xml::Document& document);
    // A listed preset has this path.
    bool IsListed(const std::u16string& path) const;
    void ReportFailure(const char16_t* format, const std::u16string& name, const char16_t* caption);

    IPresetPage& m_page;
    std::u16string m_firstFolder;
    std::u16string m_secondFolder;
    CPresetsList m_presets;
    IPresetFiles* m_files;
};

}  // namespace tarn::ui::pages
