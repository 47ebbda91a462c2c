#include "formula/MNational.h"

#include <atomic>

namespace {

const MNationalSettings theDefaults = {".", ",", ":", "AM", "PM", 29, 1};

std::atomic<const MNationalSettings*> theCurrent{&theDefaults};

}  // namespace

const MNationalSettings& defaultNationalSettings() { return theDefaults; }

const MNationalSettings& nationalSettings() { return *theCurrent.load(std::memory_order_acquire); }

void setNationalSettings(const MNationalSettings* settings)
{
    theCurrent.store(settings ? settings : &theDefaults, std::memory_order_release);
}

char nationalDecimalChar()
{
    char c = nationalSettings().decimalSeparator[0];
    return c ? c : '.';
}

char nationalThousandsChar() { return nationalSettings().thousandsSeparator[0]; }

char nationalTimeChar()
{
    char c = nationalSettings().timeSeparator[0];
    return c ? c : ':';
}
