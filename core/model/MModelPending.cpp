// Default workers of the subsystems that are not built yet.  Each answers with the error
// "<worker> is not available yet" in the poster's error holder (or on stderr when the poster
// gave none) and changes nothing.  The code that builds a worker defines MModel::<worker> in
// its own file and removes the default from here.
#include <cstdio>

#include "base/MException.h"
#include "draw/MFrameSeam.h"
#include "model/MModel.h"

#define NOT_BUILT(name) notBuilt(#name, error)
#define NOT_BUILT_QUIET(name) notBuilt(#name, nullptr)

void MModel::printPages(MDraw*, const MRect*, const MPrintHead*, int, int, MException* error, int, int, int, int) {
  NOT_BUILT(printPages);
}
