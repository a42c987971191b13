// What each platform's folder walk tells the shared part of the layer.
#pragma once

#include "platform/types.h"

/// The platform's own number of deleting threads for AfxGetDeleterCount; 0 keeps deletion on the
/// walking thread.
UINT AfxSystemDeleterCount();
