#include "core/app.h"
#include <gtest/gtest.h>
