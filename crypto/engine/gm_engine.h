// Engines that carry an SM2 signature method. OpenSSL 3's engine record has
// no slot for one, so the method rides on the engine as ex data (an index
// the extension's start-up call allocates), and the module keeps the table
// of registered engines itself, as OpenSSL keeps its ECDSA table: one entry
// under the dummy key 1, a list of registered engines and a default.
// Before the start-up call no engine carries a method.
#pragma once

#include <openssl/types.h>

#include "crypto/sm2dsa/sm2dsa_meth.h"

namespace zr::gm {

// Stores the method on the engine (null removes it); 1, or 0 before
// start-up or when OpenSSL cannot store it.
int ENGINE_set_SM2DSA(ENGINE* e, const SM2DSA_METHOD* meth);
// The engine's SM2 signature method, or null.
const SM2DSA_METHOD* ENGINE_get_SM2DSA(const ENGINE* e);

// Enters an engine that has a method in the table without making it the
// default: 1 (also for an engine without a method, which is not entered).
int ENGINE_register_SM2DSA(ENGINE* e);
// Removes the engine from the table (and as its default).
void ENGINE_unregister_SM2DSA(ENGINE* e);
// Registers every engine of OpenSSL's engine list that has a method.
void ENGINE_register_all_SM2DSA();
// As ENGINE_register_SM2DSA, and makes the engine the default; 0 when it
// cannot be initialised.
int ENGINE_set_default_SM2DSA(ENGINE* e);
// A functional reference to the table's engine: the default while it
// initialises, else the first registered one that does; null for none. The
// caller releases it with ENGINE_finish.
ENGINE* ENGINE_get_default_SM2DSA();

// Allocates the engine ex-data index; the start-up call's step.
bool gm_engine_start();

}  // namespace zr::gm
