#pragma once

#include "plugin/Plugin.h"

// The library's icon, drawn at build time (see make_icons.cpp).
extern const unsigned char kPluginIcon[brickvis::kIconBytes];
