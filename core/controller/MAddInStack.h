// The add-in value record's storage helper (freeAddInValue), shared by the add-in services
// and the formula engine's evaluation stack; declared with the record in the add-in
// interface.
#pragma once

#include "controller/VornAddIn.h"
