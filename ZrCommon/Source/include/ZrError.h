// Result codes of the common library: every function that reports success or
// failure returns one of these as an unsigned 32-bit value.
#pragma once

#include <cstdint>

#define ZR_OK 0x00000000u
#define ZR_ERR_NO_FREE_ID 0xE0600000u        // no unused 24-bit list id found
#define ZR_ERR_MUTEX_WAIT 0xE0600001u        // waiting on a mutex failed
#define ZR_ERR_NO_MEMORY 0xE0600002u         // allocation failed
#define ZR_ERR_BAD_DATA 0xE0600003u          // malformed input
#define ZR_ERR_BAD_LENGTH 0xE0600004u        // length not a block multiple, bad pad length
#define ZR_ERR_BUFFER_TOO_SMALL 0xE0600005u  // required length written back
#define ZR_ERR_VERIFY_FAILED 0xE0600006u     // signature does not verify
#define ZR_ERR_INVALID_PARAM 0xE0600007u     // null or out-of-range argument, unknown id
#define ZR_ERR_NOT_FOUND 0xE0600008u         // item not found
#define ZR_ERR_OFFSET_RANGE 0xE0600009u      // shared-memory offset beyond the data size
#define ZR_ERR_LENGTH_RANGE 0xE060000Au      // shared-memory offset plus length beyond it
#define ZR_ERR_TIMEOUT 0xE060000Bu           // time-out (connect, event wait)
#define ZR_ERR_END_OF_LIST 0xE060000Du       // list empty or no item after the given one
#define ZR_ERR_NOT_SET 0xE060000Fu           // a required setting is missing
#define ZR_ERR_UNSUPPORTED 0xE0600013u       // unsupported algorithm or key type
#define ZR_ERR_MUTEX_OPEN 0xE0600015u        // a named mutex cannot be opened
#define ZR_ERR_SHORT_WRITE 0xE060001Au       // fewer bytes written to a file than asked
#define ZR_ERR_KEY_NOT_SET 0xE060001Du       // EC context without curve or key size
#define ZR_ERR_CANCELLED 0xE0603007u         // run stopped by the progress callback
#define ZR_ERR_XML_NO_ATTRIBUTE 0xE0607003u  // XML attribute absent
#define ZR_ERR_XML_LOAD 0xE0609000u          // XML document cannot be loaded or parsed
#define ZR_ERR_XML_NO_ELEMENT 0xE0609001u    // required setup-script element missing
#define ZR_ERR_FAILED 0xE0FFFFFFu            // generic failure without a code of its own

// RC4 asked for CBC mode.
#define ZR_ERR_RC4_CBC 0xFFFFFFFFu

// ZrCommonLibRelease without a matching ZrCommonLibInit.
#define ZR_RELEASE_NOT_STARTED 0xFFFFFFFFu
