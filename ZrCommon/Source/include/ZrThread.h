// A thread wrapper with a cooperative exit request.
#pragma once

#include "ZrApi.h"

#define ZR_THREAD_STARTED 0u
#define ZR_THREAD_FREE 1u            // free for the caller's own use
#define ZR_THREAD_EXIT_REQUESTED 2u  // the body should return
#define ZR_THREAD_ENDED 3u

typedef struct ZrThread ZrThread;
typedef uint32_t (*ZrThreadProc)(void* parameter);

// Starts start(parameter) on a new thread; ZR_ERR_FAILED when no thread
// can be made.
ZR_API uint32_t ZrThreadBegin(ZrThreadProc start, void* parameter, ZrThread** out);
// 1 when the exit was requested, else 0. The body polls it; it is also a
// point where a thread that ZrThreadEnd gave up waiting for is cancelled.
ZR_API uint32_t ZrThreadShouldExit(ZrThread* thread);
// Requests the exit and waits about 200 ms for the body to return; a body
// that does not is cancelled at its next cancellation point (a sleep, a
// blocking call, ZrThreadShouldExit), never at an arbitrary instruction.
// Frees the record.
ZR_API uint32_t ZrThreadEnd(ZrThread* thread);
// Frees the record without waiting; the thread runs on.
ZR_API uint32_t ZrThreadCloseHandle(ZrThread* thread);
ZR_API uint32_t ZrThreadGetState(ZrThread* thread);
// Accepts ZR_THREAD_FREE, ZR_THREAD_EXIT_REQUESTED and ZR_THREAD_ENDED.
ZR_API uint32_t ZrThreadSetState(ZrThread* thread, uint32_t state);
