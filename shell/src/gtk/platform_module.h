// What the program and the backend module agree on.
#pragma once

#include "vessa/backend.h"

// A new backend, owned by the caller. The module exports it under this
// unmangled name so the program can look it up.
extern "C" vessa::Backend* vessa_create_backend();
