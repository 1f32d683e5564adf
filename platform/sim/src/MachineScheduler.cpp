// The machine's event scheduler: every model and extra object reports the cycle of
// its next event; the machine keeps their minimum, steps the objects due at each
// event cycle, and reschedules after changes.
#include <algorithm>

#include "sim/Adc.h"
#include "sim/Machine.h"

namespace sim {

void Machine::runEventsTo(uint64_t toCycle) {
    if (toCycle < cycle_) {
        return;
    }
    while (nextEvent_ <= toCycle) {
        stepTo(std::max(nextEvent_, cycle_));
    }
    cycle_ = toCycle;
    stepCycle_ = toCycle;
}

void Machine::stepTo(uint64_t at) {
    inEvents_ = true;
    stepCycle_ = at;
    cycle_ = at;
    // Only the objects due now are advanced; the others stay where they are, which
    // between their events changes nothing anyone can see. An event that makes
    // another object due at this same cycle gets that one advanced too.
    const size_t count = scheduled_.size();
    stepped_.assign(count, 0);
    for (;;) {
        bool any = false;
        for (size_t i = 0; i < count; ++i) {
            if (stepped_[i] == 0 && nextEvents_[i] <= at) {
                stepped_[i] = 1;
                any = true;
                scheduled_[i]->advance(at);
            }
        }
        if (!any) {
            break;
        }
        if (scheduleDirty_) {
            scheduleDirty_ = false;
            for (size_t i = 0; i < count; ++i) {
                nextEvents_[i] = scheduled_[i]->nextEventCycle();
            }
        } else {
            for (size_t i = 0; i < count; ++i) {
                if (stepped_[i] != 0) {
                    nextEvents_[i] = scheduled_[i]->nextEventCycle();
                }
            }
            // No other schedule changed, so nothing else became due: no second look.
            break;
        }
    }
    inEvents_ = false;
    // An object that still claims an event at this cycle would stall the clock.
    uint64_t next = kNever;
    for (size_t i = 0; i < count; ++i) {
        if (nextEvents_[i] <= at) {
            nextEvents_[i] = at + 1;
        }
        next = std::min(next, nextEvents_[i]);
    }
    nextEvent_ = next;
    refreshInterrupts();
    deliverReset();
}

void Machine::advanceAllTo(uint64_t cycle) {
    for (Scheduled* object : scheduled_) {
        object->advance(cycle);
    }
}

void Machine::refreshNextEvent() {
    scheduleDirty_ = false;
    nextEvents_.resize(scheduled_.size());
    uint64_t next = kNever;
    for (size_t i = 0; i < scheduled_.size(); ++i) {
        nextEvents_[i] = scheduled_[i]->nextEventCycle();
        next = std::min(next, nextEvents_[i]);
    }
    nextEvent_ = next;
    updateQuickLimit();
}

void Machine::rescheduleAll() {
    refreshNextEvent();
    refreshInterrupts();
}

void Machine::addScheduled(Scheduled* object) {
    object->advance(cycle_);
    scheduled_.push_back(object);
    refreshNextEvent();
}

void Machine::removeScheduled(Scheduled* object) {
    scheduled_.erase(std::remove(scheduled_.begin(), scheduled_.end(), object), scheduled_.end());
    refreshNextEvent();
}

void Machine::refreshAfterCrossChange() {
    refreshNextEvent();
    refreshInterrupts();
}

void Machine::findNextEvent() {
    nextEvent_ = *std::min_element(nextEvents_.begin(), nextEvents_.end());
    updateQuickLimit();
}

void Machine::trigger(TriggerSource source) {
    adc_->trigger(source);
    scheduleChanged();
}

}  // namespace sim
