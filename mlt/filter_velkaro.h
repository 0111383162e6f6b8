// The MLT filter service `velkaro` (mlt/filter_velkaro.cpp), as the module
// registers it.
#ifndef VELKARO_MLT_FILTER_VELKARO_H
#define VELKARO_MLT_FILTER_VELKARO_H

#include <framework/mlt.h>

extern "C" mlt_filter filter_velkaro_init(mlt_profile profile, mlt_service_type type, const char *id, char *arg);

#endif
