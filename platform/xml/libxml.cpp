/*
 * Initialises the global parser state exactly once, whichever thread calls first.
 */
#include "platform/xml/libxml.h"

#include <libxml/parser.h>

#include <mutex>

namespace platform::xml {

void InitLibxml() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace platform::xml
