// The service's one key device. Created before the program's entry function
// runs and never deleted; one request at a time uses it.
#pragma once

#include "certservice/device/CZrExampleSkf/CZrExampleSkf.h"

extern CZrExampleSkf* g_pKeyDevice;
