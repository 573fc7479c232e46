#include "support/strips/StripFakes.h"

