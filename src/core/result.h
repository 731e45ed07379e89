#pragma once
// The result type lives in the base library; this name stays for the core's includes.
#include "base/result.h"
