// Convenience include: DataOutputString is declared with IDataOutput.
#pragma once

#include "Quorlen/Core/IDataOutput.h"
