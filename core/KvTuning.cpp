/*
 * Holds the one instance of the tuning values in force, starting from the field defaults.
 */
#include "core/KvTuning.h"

// constinit sets it before any dynamic initialization, so code that runs at start-up reads the
// defaults.
constinit TKvTuning TKvTuning::FInForce{};
