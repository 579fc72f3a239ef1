// A module present without the factory export.
#include "QMTypes.h"

extern "C" QM_API int NotTheFactory() { return 1; }
