// The one header through which the plug-in reaches COM and Media Foundation. On Windows it is the
// SDK; elsewhere the stand-in platform of this repository, which declares the same names with the
// same values. Code included through here must compile unchanged against both: stand-in extras
// (live object counts, test switches, GUID names) live in Platform/Extensions.h instead.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <codecapi.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>
#include <versionhelpers.h>
#include <wrl/client.h>

#else

#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Types.h"
#include "Platform/Com/Unknown.h"
#include "Platform/MF/Api.h"
#include "Platform/MF/Errors.h"
#include "Platform/MF/Guids.h"
#include "Platform/MF/Interfaces.h"

#endif
