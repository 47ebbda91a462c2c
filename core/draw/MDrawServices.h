// What the drawing layer and the images need of the application controller: the colour mode
// of every drawing, the shared off-screen buffer with its lock, and the font cache that gives
// every font a logical font number shared by all presentation spaces.
//
// The services in force unless others are installed are the process's controller's
// (MGController installs them while it exists, setControllerDrawServices); without a
// controller this class's own neutral answers hold: RGB colours, no off-screen buffer, and
// no font cache (every font gets the number -2, so the drawing layer selects it under its
// scratch id).  Tests and tools that run without a controller install services of their own
// with setDrawServices.
#pragma once

#include "pm/types.h"

class MFont;

class MDrawServices {
 public:
  virtual ~MDrawServices();
  // Non-zero when every drawing of the system uses an RGB colour table.
  virtual int useRGBColors();
  // Non-zero lets a drawing that asks for it draw through the off-screen buffer.
  virtual int getBufferRedraw();
  // Takes the buffer lock (waiting for it) and returns the off-screen presentation space;
  // NULLHANDLE when there is no buffer (the drawing is then not buffered).
  virtual HPS getBufferHPS();
  // Releases the buffer lock taken by getBufferHPS.
  virtual void releaseBufferHPS();
  // Gives the font its cache number (1-253, or -2 when it is not cached) unless it has one.
  virtual void checkFontCache(const MFont* font);
};

// The installed services (else the controller's, else the neutral ones).
MDrawServices* theDrawServices();
// The controller's services (null: none), in force while no others are installed; returns
// the previous ones.
MDrawServices* setControllerDrawServices(MDrawServices* services);
// Installs services (null restores the controller's) and returns the previous ones, null
// when the controller's were in force.
MDrawServices* setDrawServices(MDrawServices* services);
