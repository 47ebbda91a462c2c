// How the add-in services that take arguments and give results (29 and 30) reach the formula
// engine's evaluation stack.  The formula engine installs its two operations once at start-up;
// the controller never looks inside an MStack.
#pragma once

struct MAddInValue;
class MStack;

// Pops the next argument (references resolved) into the record, which the caller has freed
// first; pushes the record's value as the function's result (the record is not changed).
typedef void (*MAddInPopOp)(MStack* stack, MAddInValue* value);
typedef void (*MAddInPushOp)(MStack* stack, const MAddInValue* value);

// Installs both (null removes them).  Without them service 29 leaves the record an error
// value with code 12 (stack underflow) and service 30 pushes nothing.
void setAddInStackOps(MAddInPopOp pop, MAddInPushOp push);

// Frees what a record holds (its text, its element block with the elements' texts) and sets
// the freed pointers to null, as service 40 does.
void freeAddInValue(MAddInValue* value);
