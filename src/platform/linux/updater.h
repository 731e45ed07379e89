/*
 * Declares the factory for an updater whose checks only log.
 */
#pragma once
#include <memory>

#include "core/platform.h"

namespace mirvo::linux_backend {

std::unique_ptr<Updater> make_disabled_updater();

}  // namespace mirvo::linux_backend
