/*
 * Shares one host table pointer between threads without a lock.
 */
#include "controller/MModelHost.h"

namespace {
const MModelHost* g_host = nullptr;
}  // namespace

const MModelHost* setModelHost(const MModelHost* h) {
  // Release makes earlier writes to the table visible to acquiring readers.
  return __atomic_exchange_n(&g_host, h, __ATOMIC_ACQ_REL);
}

const MModelHost* modelHostTable() { return __atomic_load_n(&g_host, __ATOMIC_ACQUIRE); }
