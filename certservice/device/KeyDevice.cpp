#include "certservice/device/KeyDevice.h"

CZrExampleSkf* g_pKeyDevice = new CZrExampleSkf();
