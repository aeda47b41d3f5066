// The common library's exported interface, all families.
#pragma once

#include "ZrApi.h"
#include "ZrArray.h"
#include "ZrBase64.h"
#include "ZrCodePage.h"
#include "ZrDer.h"
#include "ZrError.h"
#include "ZrHex.h"
#include "ZrLib.h"
#include "ZrList.h"
#include "ZrLookup.h"
#include "ZrMem.h"
#include "ZrOutput.h"
#include "ZrPadding.h"
#include "ZrRand.h"
#include "ZrStr.h"
#include "ZrWildcard.h"
