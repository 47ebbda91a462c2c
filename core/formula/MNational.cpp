/*
 * Keeps one process-wide pointer to the settings in force, which starts at built-in defaults and
 * is swapped atomically. Readers load the pointer and pick first characters from that record;
 * nothing is copied or locked.
 */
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
    // The release store pairs with the acquire load in nationalSettings, so a reader that gets the
    // new pointer also sees the fields filled in before it was installed.
    theCurrent.store(settings ? settings : &theDefaults, std::memory_order_release);
}

char decimalCharOf(const MNationalSettings& settings)
{
    char c = settings.decimalSeparator[0];
    return c ? c : '.';
}

char thousandsCharOf(const MNationalSettings& settings) { return settings.thousandsSeparator[0]; }

char timeCharOf(const MNationalSettings& settings)
{
    char c = settings.timeSeparator[0];
    return c ? c : ':';
}

char nationalDecimalChar() { return decimalCharOf(nationalSettings()); }

char nationalThousandsChar() { return thousandsCharOf(nationalSettings()); }

char nationalTimeChar() { return timeCharOf(nationalSettings()); }
