#pragma once

#include "platform/resources.h"

namespace wendlow::res {

// The dialogs, menu, string and icon of the desktop program, for the platform to build from.
const platform::ResourceTable& wendlowResources();

} // namespace wendlow::res
