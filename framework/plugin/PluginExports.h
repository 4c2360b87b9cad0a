#pragma once

#include <new>

#include "plugin/Plugin.h"

#define BRICKVIS_EXPORT extern "C" __attribute__((visibility("default")))

// Defines, at global scope, the five exports of a plug-in library for class CLASS of base
// class BASE, with its descriptor strings and its icon bytes (kIconBytes long).
// The factory has exactly the type the host calls it through and returns the
// instance as a pointer to BASE, which the host casts back to BASE.
#define BRICKVIS_PLUGIN(BASE, CLASS, TYPE, NAME, DESCRIPTION, ICON)                  \
    BRICKVIS_EXPORT const char* GetType() { return TYPE; }                           \
    BRICKVIS_EXPORT const char* GetName() { return NAME; }                           \
    BRICKVIS_EXPORT const char* GetDescription() { return DESCRIPTION; }             \
    BRICKVIS_EXPORT const unsigned char* GetIcon() { return ICON; }                  \
    BRICKVIS_EXPORT void* CreateInstance(Environment* environment) {                 \
        return static_cast<BASE*>(new CLASS(environment));                           \
    }

