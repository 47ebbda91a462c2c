/*
 * Shares one table of services between threads through an atomic pointer.
 */
#include "formula/FormulaServices.h"

#include <atomic>

namespace {
std::atomic<const MFormulaServices*> g_services{nullptr};
}

// Release ordering makes fields filled in beforehand visible to acquiring readers.
const MFormulaServices* setFormulaServices(const MFormulaServices* services) {
  return g_services.exchange(services, std::memory_order_acq_rel);
}

const MFormulaServices* formulaServices() { return g_services.load(std::memory_order_acquire); }
