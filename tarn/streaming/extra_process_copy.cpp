/*
 * Gives up the references a copy holds; a second call finds none.
 */
#include "tarn/streaming/extra_process_copy.h"

namespace tarn::studio {

void ExtraProcessCopy::Release() {
    for (ITarnExtraProcess* p : processes) p->Release();
    processes.clear();
}

}  // namespace tarn::studio
