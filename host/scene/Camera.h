#pragma once

#include <cstdint>

#include "plugins/HostSession.h"

// The drawing area becomes width x height: the host's camera, a perspective
// one that sees the volume from a little above and to the right, takes its
// aspect, and the session tells its interactors and renderers the size.
void resizeView(HostSession& session, std::uint32_t width, std::uint32_t height);
