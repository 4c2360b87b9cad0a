#pragma once

#include <new>

#include "plugin/Plugin.h"

#define BRICKVIS_EXPORT extern "C" __attribute__((visibility("default")))

// Defines the five exports of a plug-in library for class CLASS of base
// class BASE, with its descriptor strings and its icon bytes (kIconBytes long).
#define BRICKVIS_PLUGIN(BASE, CLASS, TYPE, NAME, DESCRIPTION, ICON)                  \
    BRICKVIS_EXPORT const char* GetType() { return TYPE; }                           \
    BRICKVIS_EXPORT const char* GetName() { return NAME; }                           \
    BRICKVIS_EXPORT const char* GetDescription() { return DESCRIPTION; }             \
    BRICKVIS_EXPORT const unsigned char* GetIcon() { return ICON; }                  \
    BRICKVIS_EXPORT BASE* CreateInstance(Environment* environment) {                 \
        return new CLASS(environment);                                               \
    }
