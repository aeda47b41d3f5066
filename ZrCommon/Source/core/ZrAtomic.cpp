// Atomic operations on the caller's words. None of these exports can throw
// (compiler built-ins only), so none needs zr::Guarded.
#include "ZrAtomic.h"

ZR_API uint32_t ZrAtomicAdd32(volatile uint32_t* p, uint32_t value) {
    return p == nullptr ? 0 : __atomic_fetch_add(p, value, __ATOMIC_SEQ_CST);
}

ZR_API uint32_t ZrAtomicSub32(volatile uint32_t* p, uint32_t value) {
    return p == nullptr ? 0 : __atomic_fetch_sub(p, value, __ATOMIC_SEQ_CST);
}

ZR_API uint32_t ZrAtomicCAS32(volatile uint32_t* p, uint32_t expected, uint32_t desired) {
    return p != nullptr && __atomic_compare_exchange_n(p, &expected, desired, false,
                                                       __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)
               ? 1
               : 0;
}

ZR_API uint32_t ZrAtomicCASVal32(volatile uint32_t* p, uint32_t expected, uint32_t desired) {
    if (p == nullptr) return 0;
    __atomic_compare_exchange_n(p, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return expected;
}
