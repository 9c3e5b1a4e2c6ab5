#include "tarn/kernel/rtx_full_duplex_controller.h"
