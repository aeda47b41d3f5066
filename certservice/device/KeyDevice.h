// The service's one key device: the operations that requests reach
// (CZrExampleSkfRequests), not the full CZrExampleSkf of zr_device_extras.
// Created before the program's entry function runs and never deleted; one
// request at a time uses it.
#pragma once

#include "certservice/device/CZrExampleSkf/CZrExampleSkfRequests.h"

extern CZrExampleSkfRequests* g_pKeyDevice;
