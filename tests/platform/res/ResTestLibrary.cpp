// A library carrying resource tables of its own; the test loads it at run time.

// An address inside the library, from which the test finds the library's module handle.
extern "C" const void* vornTestResLibraryAddress() {
  return reinterpret_cast<const void*>(&vornTestResLibraryAddress);
}
