// Mutexes and events, unnamed or named across the processes of the user.
// Names lie in the library's private namespace; an object lives while any
// process holds a handle to it.
#pragma once

#include "ZrApi.h"

typedef void* ZrHandle;

#define ZR_WAIT_INFINITE 0xFFFFFFFFu
// Returned by ZrEventCreate when the event existed and was opened.
#define ZR_WIN_ERROR_ALREADY_EXISTS 183u

// Creates a mutex (not owned), or opens it when a mutex of that name lives
// (ZR_OK either way). A null or empty name makes an unnamed mutex. The
// system error when it cannot be made, also when the namespace cannot.
ZR_API uint32_t ZrMutexCreate(const char* name, ZrHandle* out);
// ZR_ERR_MUTEX_OPEN (and a null handle) when no such mutex lives.
ZR_API uint32_t ZrMutexOpen(const char* name, ZrHandle* out);
// ZR_OK when acquired, also when its owner ended without releasing it;
// ZR_ERR_MUTEX_WAIT on time-out or failure. The owner may wait again and
// releases as often.
ZR_API uint32_t ZrMutexWait(ZrHandle mutex, uint32_t milliseconds);
// 288 when the caller does not own it.
ZR_API uint32_t ZrMutexRelease(ZrHandle mutex);
ZR_API uint32_t ZrMutexDestroy(ZrHandle mutex);

// Manual-reset events, made not set. Create returns 0 for a new event and
// 183 when one of that name lived and was opened (a usable handle either
// way), else the system error.
ZR_API uint32_t ZrEventCreate(const char* name, ZrHandle* out);
ZR_API uint32_t ZrEventOpen(const char* name, ZrHandle* out);
// ZR_OK when set, ZR_ERR_TIMEOUT on time-out.
ZR_API uint32_t ZrEventWait(ZrHandle event, uint32_t milliseconds);
ZR_API uint32_t ZrEventSet(ZrHandle event);
ZR_API uint32_t ZrEventReset(ZrHandle event);
ZR_API uint32_t ZrEventClose(ZrHandle event);
