// The enumeration holders that type the enumeration-valued properties of the
// structure wrappers: the script constants' generated holders (Q_ENUMS, so
// the properties reach scripts as plain numbers and any 32-bit value is
// stored unchanged).
#pragma once

#include "kxenumerations.h"
