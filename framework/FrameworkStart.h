// The framework's start-up: one call that sets up the table of tables, the host link
// and its services, and the model, in the one order every image follows. The image
// hands in everything that is its own through one record; the framework keeps a
// pointer to it and owns none of it.
#pragma once

#include "FrameworkImage.h"

// In this order: the record kept as the running image; the table of tables cleared;
// the serial defaults and the board's binding; the protocol object; the service table
// with the core, block and model-identifier services; the protocol registered in the
// table of tables; the protocol's serial link; the model; the version information;
// target state 1. Nothing here touches a peripheral, so it runs before the clock is
// raised and before any interrupt source is armed. `image` must live for the whole
// run.
void startFramework(const FrameworkImage* image);
