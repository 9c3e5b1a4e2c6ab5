#include "kivo/livehost/host_wave.h"
