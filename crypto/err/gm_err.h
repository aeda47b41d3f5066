// Failures of the national-algorithm module on OpenSSL's error queue. The
// module has two libraries of its own, allocated by the extension's
// start-up call (gm_add_all_algorithms): one for the SM2 signature
// functions and one for the SM2 key methods and SM2 encryption. Before the
// start-up call nothing is raised, so a process that never makes it sees
// OpenSSL's queue as OpenSSL leaves it. Errors carry numbers only (no
// texts); OpenSSL 3 packs a library and a reason into a code and records
// the raising function by its name, not by a number.
#pragma once

namespace zr::gm {

enum class GmErrLib {
    kSm2Dsa,  // signature method, per-key data, sign, verify
    kSm2Ec,   // key methods, SM2 encryption and decryption
};

// Reason codes, shared by both libraries where the meaning is the same.
enum GmErrReason : int {
    GM_R_BN_LIB = 3,
    GM_R_EC_LIB = 16,
    GM_R_ENGINE_LIB = 38,
    GM_R_MALLOC_FAILURE = 65,
    GM_R_PASSED_NULL_PARAMETER = 67,
    GM_R_BAD_SIGNATURE = 100,     // kSm2Dsa
    GM_R_BUFFER_TOO_SMALL = 100,  // kSm2Ec
    GM_R_MISSING_PARAMETERS = 103,
    GM_R_RANDOM_NUMBER_GENERATION_FAILED = 104,
    GM_R_NEED_NEW_SETUP_VALUES = 106,
    GM_R_EC_MISSING_PARAMETERS = 124,
    GM_R_INVALID_DIGEST_TYPE = 138,
    GM_R_NO_PARAMETERS_SET = 139,
    GM_R_KEYS_NOT_SET = 140,
    GM_R_INVALID_CURVE = 141,
    GM_R_DECODE_ERROR = 142,
};

// The library's code on OpenSSL's queue (ERR_GET_LIB), 0 before start-up.
int gm_err_lib(GmErrLib lib);

// Allocates the two libraries once; false when OpenSSL has none left.
bool gm_err_start();

// Queues (library, reason) with the raising function's name; does nothing
// before start-up. func must be a string that lives for the process.
void gm_err_raise(GmErrLib lib, int reason, const char* func);

}  // namespace zr::gm

// Raise in the name of a function (a string literal).
#define GM_SM2DSA_ERR(func, reason) \
    ::zr::gm::gm_err_raise(::zr::gm::GmErrLib::kSm2Dsa, (reason), (func))
#define GM_SM2EC_ERR(func, reason) \
    ::zr::gm::gm_err_raise(::zr::gm::GmErrLib::kSm2Ec, (reason), (func))
