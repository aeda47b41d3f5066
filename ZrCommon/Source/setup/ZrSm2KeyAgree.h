// The installer build's SM2 additions: the public point of a private scalar
// and the key agreement.
#pragma once

#include "ZrAsym.h"
#include "ZrSm2.h"

// The public point [d]G of a private scalar.
ZR_API uint32_t ZrSm2GetPubKey(const uint8_t* d, uint8_t* X, uint8_t* Y);

// SM2 key agreement (GM/T 0003.3, without the optional confirmation values)
// with a 32-byte shared key. A (the initiator) calls Init and sends R_A (the
// public part of ephOut); B calls Respond and sends R_B; A calls Finish. A
// null or empty identity stands for the default signer identity.
#define ZR_SM2_KA_MAGIC1 0x41475458u  // the bytes of "XTGA"
#define ZR_SM2_KA_MAGIC2 0x54544741u  // the bytes of "AGTT"
typedef struct ZrSm2KeyAgreeState {
    uint32_t magic1;
    uint8_t za[32];
    uint8_t ta[32];
    uint32_t magic2;
} ZrSm2KeyAgreeState;
#ifdef __cplusplus
static_assert(sizeof(ZrSm2KeyAgreeState) == 72, "ZrSm2KeyAgreeState layout");
#endif

// ownKey: A's SM2 key pair; ephOut receives A's ephemeral public point (its
// private scalar stays in the state only as t_A); *stateOut is freed by
// ZrSm2KeyAgreeFree.
ZR_API uint32_t ZrSm2KeyAgreeInit(const char* idA, const struct ZrAsymKey* ownKey,
                                  struct ZrAsymKey* ephOut, ZrSm2KeyAgreeState** stateOut);
// B's side: A's public key and ephemeral point in, B's ephemeral point and
// the shared key out.
ZR_API uint32_t ZrSm2KeyAgreeRespond(const char* idA, const struct ZrAsymKey* peerKey,
                                     const struct ZrAsymKey* peerEph, const char* idB,
                                     const struct ZrAsymKey* ownKey, struct ZrAsymKey* ephOut,
                                     uint8_t* keyOut);
// A's side: B's public key and ephemeral point in, the shared key out.
ZR_API uint32_t ZrSm2KeyAgreeFinish(const ZrSm2KeyAgreeState* state, const char* idB,
                                    const struct ZrAsymKey* peerKey,
                                    const struct ZrAsymKey* peerEph, uint8_t* keyOut);
ZR_API uint32_t ZrSm2KeyAgreeFree(ZrSm2KeyAgreeState** stateRef);
