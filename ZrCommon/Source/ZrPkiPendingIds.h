// Ids owned by the symmetric family, for the PKI code until that family's
// header is in this tree.
#pragma once

#include "ZrAsym.h"
#include "ZrHash.h"

#ifndef ZR_SYMM_3DES_3KEY
#define ZR_SYMM_3DES_3KEY 4u
#define ZR_SYMM_SM4 1024u
#endif
