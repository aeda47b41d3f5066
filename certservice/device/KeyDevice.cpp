#include "certservice/device/KeyDevice.h"

CZrExampleSkfRequests* g_pKeyDevice = new CZrExampleSkfRequests();
