#pragma once
// The vault core's chief header: what other subsystems use of it.

#include "vellkeep/core/base32.h"
#include "vellkeep/core/crypto.h"
#include "vellkeep/core/errors.h"
#include "vellkeep/core/records.h"
#include "vellkeep/core/vault.h"
#include "vellkeep/core/vaultiface.h"

// The password tools reached through the vault core.
#include "vellkeep/tools/generator.h"
#include "vellkeep/tools/otp.h"
#include "vellkeep/tools/strength.h"
