// MObject: the root of most classes of the core library.  Its one virtual operation is its
// destructor, so that an object can be deleted through a pointer to the root.
#pragma once

class MObject {
 public:
  MObject() = default;
  virtual ~MObject();
  MObject(const MObject&) = default;
  MObject& operator=(const MObject&) = default;
};
