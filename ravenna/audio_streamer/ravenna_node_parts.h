#pragma once
// The network node's media clock and RTP streams manager, as the I/O devices manager makes
// them for the node it creates (the node itself lives below this folder).

#include "iodevices/ravenna_clock.h"

namespace ravenna {

iodevices::RavennaNodeFactory RavennaNodeParts();

}  // namespace ravenna
