// A library carrying a bitmap resource of its own; the bitmap-loading test loads it.

extern "C" int vornTestBitmapLibraryMarker() { return 1; }
