// Stand-in-only parts of the platform for its own implementation, the decoder transforms and the
// tests: the COM object base, the attribute store, and the testing switches and counts. The
// plug-in includes Platform/MediaFoundation.h only.
#pragma once

#include "Platform/Ext/AttributeStore.h"
#include "Platform/Ext/ComObject.h"
#include "Platform/Ext/Testing.h"
#include "Platform/MediaFoundation.h"
