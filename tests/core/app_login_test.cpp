#include "app_harness.h"
