#pragma once

#include "plugin/Plugin.h"

using namespace brickvis;

// The library's icon, drawn at build time (see make_icons.cpp).
extern const unsigned char kPluginIcon[kIconBytes];
