// The common library's exported interface, all families.
#pragma once

#include "ZrApi.h"
#include "ZrBase64.h"
#include "ZrCodePage.h"
#include "ZrError.h"
#include "ZrHash.h"
#include "ZrHex.h"
#include "ZrHmac.h"
#include "ZrLib.h"
#include "ZrLookup.h"
#include "ZrMem.h"
#include "ZrOutput.h"
#include "ZrPadding.h"
#include "ZrRand.h"
#include "ZrStr.h"
#include "ZrSymm.h"
#include "ZrWildcard.h"
