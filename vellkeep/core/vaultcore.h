#pragma once
// The vault core's chief header: everything other subsystems use of it.

#include "vellkeep/core/base32.h"
#include "vellkeep/core/crypto.h"
#include "vellkeep/core/errors.h"
