// The file layer's hook points, under their old name: the layer itself lives
// in platform/fault/. Include platform/fault/fault.h in new code.
#pragma once

#include "platform/fault/fault.h"
