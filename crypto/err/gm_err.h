// Failures of the national-algorithm module on OpenSSL's error queue, under
// fixed library and reason numbers of the module's own: the SM2 signature
// functions in library 42 (OpenSSL's ECDSA library number, which OpenSSL 3
// keeps but no longer raises in: its ECDSA failures are the EC library's),
// the SM2 key methods and SM2 encryption in library 16, OpenSSL's EC library,
// whose methods they stand in for. In library 16 each reason the module
// raises means what it means in OpenSSL's EC library (100 buffer too small,
// 124 missing parameters, 138-142); the reasons below 100 are the numbers of
// the common reasons of OpenSSL's 1.0 series (3 big-number failure, 16 EC
// failure, 38 engine failure, 65 out of memory, 67 null argument), which
// OpenSSL 3 gives other numbers and keeps no text for. Nothing is raised
// before the extension's start-up call (gm_add_all_algorithms), so a process
// that never makes it sees OpenSSL's queue as OpenSSL leaves it. Errors carry
// numbers only (no texts); OpenSSL 3 packs a library and a reason into a code
// and records the raising function by its name, not by a number.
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

// The library's code on OpenSSL's queue (ERR_GET_LIB): 42 or 16, and 0
// before start-up.
int gm_err_lib(GmErrLib lib);

// From now on failures are raised; the start-up call's step.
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
