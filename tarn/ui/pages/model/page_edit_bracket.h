#pragma once
// The edit bracket a page opens around a settings-wide apply: opened only for a dirty page,
// closed once at the end, on the manager's page-edit counter (which tells the sinks once for
// all pages) or straight on the sinks' notices.

#include "tarn/com/pages/page_services.h"
#include "tarn/com/state/property_page_sinks.h"

namespace tarn::ui::pages {

class CPageEditBracket {
public:
    enum class Kind { PageEditCounter, SinkNotices };

    // S_OK for a clean page, which opens nothing; otherwise what the opening answered.
    HRESULT Begin(com::IManagerPageServices& services, bool dirty,
                  Kind kind = Kind::PageEditCounter) {
        if (!dirty) return S_OK;
        m_open = true;
        return kind == Kind::PageEditCounter ? services.BeginPageEdit()
                                             : services.PageSinks().FirePageEditBegin();
    }
    // S_OK when no bracket is open; otherwise what the closing answered.
    HRESULT End(com::IManagerPageServices& services, Kind kind = Kind::PageEditCounter) {
        if (!m_open) return S_OK;
        m_open = false;
        return kind == Kind::PageEditCounter ? services.EndPageEdit()
                                             : services.PageSinks().FirePageEditEnd();
    }

private:
    bool m_open = false;
};

}  // namespace tarn::ui::pages
