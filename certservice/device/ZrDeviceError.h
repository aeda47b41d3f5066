// Result codes that the key-device layer makes itself. Codes of the provider
// and of the common library (ZrError.h) pass through unchanged.
#pragma once

#define ZR_DEV_ERR_BAD_INPUT 256u           // missing, empty or undecodable input
#define ZR_DEV_ERR_BAD_KEY_TYPE 258u        // key type neither RSA nor SM2 (signing)
#define ZR_DEV_ERR_CERT_DECODE 259u         // certificate cannot be decoded or queried
#define ZR_DEV_ERR_CERT_NO_KEY 260u         // certificate without a usable public key
#define ZR_DEV_ERR_CERT_EMPTY 261u          // exported certificate is empty
#define ZR_DEV_ERR_NO_CONTAINER 768u        // the application lists no container
#define ZR_DEV_ERR_NO_KEY_CONTAINER 769u    // no container of the key type with a certificate
#define ZR_DEV_ERR_AUTH_ALG 0x0A000003u     // unsupported device authentication algorithm
#define ZR_DEV_ERR_NOT_PRESENT 0x0A100017u  // device not present
