// Moved to control/side_file_reasons.h, which every host includes.
#include "control/side_file_reasons.h"
