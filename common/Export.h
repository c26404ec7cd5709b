#pragma once
// The libraries are built with hidden symbols: only what carries TYR_EXPORT is
// part of their binary interface. Every class and function of the public
// headers carries it, including header-only classes, so that their type
// information is one and the same on both sides (exceptions caught and
// dynamic_casts made in a host work on objects from the library).
#define TYR_EXPORT __attribute__((visibility("default")))
/// Marks a library-internal class whose name a public header declares.
#define TYR_HIDDEN __attribute__((visibility("hidden")))
