// The state record the loaders' sources refer to, for the fuzz targets that
// build them in without the rest of the plug-in.
#include "host/filter_state.h"

FILTER_STATE filter_state;
