// Convenience include: DataInputMemory is declared with IDataInput.
#pragma once

#include "Quorlen/Core/IDataInput.h"
