/*
 * Defines the root class's virtual destructor, with the default behaviour.
 */
#include "base/MObject.h"

MObject::~MObject() = default;
