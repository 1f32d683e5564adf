// The scope's trigger: reading the source and testing for an edge. Shared by the
// capture state machine (every step) and the configuration image (the start value).
#pragma once

#include <cstdint>

#include "Scope_Main.h"

namespace scope_trigger {

// The level and source sizes a trigger can have, in bytes.
constexpr bool isTriggerSize(uint8_t size) {
    return size == 1 || size == 2 || size == 4 || size == 8;
}

// The trigger source's present value by the size in flags: 1, 2 or 4 bytes
// zero-extended, 8 bytes whole; any other size gives 0. Save has checked that the
// address is readable and aligned for that size.
uint64_t getTriggerValue(const uint8_t* address, uint8_t flags);

// 1 when the step from triggerPrevious to value crosses triggerLevel in the
// direction of triggerEdge, compared in the type the flags name; else 0.
uint8_t isTriggerEvent(const ScopeMain* scope, uint64_t value);

// The test a step makes for these flags (ScopeTriggerTest).
uint8_t triggerTestFor(uint8_t flags);

// One step's trigger test as scope->triggerTest says: reads the source; when the
// value makes an event and `armed` holds, returns 1 and leaves triggerPrevious as it
// was; otherwise stores the value (zero-extended) as triggerPrevious and returns 0.
// The same result as isTriggerEvent on getTriggerValue.
uint8_t takeTriggerStep(ScopeMain* scope, bool armed);

}  // namespace scope_trigger
