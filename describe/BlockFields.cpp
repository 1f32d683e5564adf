// The field list of every block type of the library, in declaration order. The
// writer checks each list against the object's real layout, so a field added to a
// block without being listed here makes the description fail instead of lie.
#include <cstddef>

#include "AutoSwitch_FiP16.h"
#include "Constant_Bool.h"
#include "Constant_FiP16.h"
#include "Gain_FiP16.h"
#include "I_FiP16.h"
#include "LoopBreaker_FiP16.h"
#include "ModelDescription.h"
#include "Negation_FiP16.h"
#include "Sin3Gen_FiP16.h"
#include "SinGen_FiP16.h"
#include "TypeConv_FiP16_Bool.h"

namespace modeldesc {
namespace {

// Binding to a reference to the array keeps its length in the type, so N is deduced:
// integratorFields gives 9. A plain pointer does not match and fails to compile, where a sizeof
// division would yield a wrong count.
template <size_t N>
constexpr size_t countOf(const Field (&)[N]) {
    return N;
}

// The member's name is used twice, as text for the description and in offsetof, so a renamed or
// misspelt member stops the build. Kind and type are written by hand, and this macro does not
// compare them with the member's declaration: when a member changes its type, change its entry
// too.
#define QUARN_FIELD(T, name, kind, type)                 \
    Field {                                              \
#name, Kind::kind, Type::type, offsetof(T, name) \
    }
// The list has to be the array itself, not a pointer, for countOf to work. sizeof(T) includes
// padding, so it can exceed the sum of the field sizes.
#define QUARN_BLOCK_TYPE(T, list)          \
    BlockType {                            \
#T, list, countOf(list), sizeof(T) \
    }

// selected is state, but its type is Pointer because it holds the address of an input signal
// rather than a number. Its size therefore depends on the target, unlike that of the thresholds
// before it.
const Field autoSwitchFields[] = {
    QUARN_FIELD(AutoSwitch_FiP16, ID, Id, Uint16),
    QUARN_FIELD(AutoSwitch_FiP16, inHigh, Input, FiP16),
    QUARN_FIELD(AutoSwitch_FiP16, control, Input, FiP16),
    QUARN_FIELD(AutoSwitch_FiP16, inLow, Input, FiP16),
    QUARN_FIELD(AutoSwitch_FiP16, out, Output, FiP16),
    QUARN_FIELD(AutoSwitch_FiP16, thresholdUp, Parameter, FiP16),
    QUARN_FIELD(AutoSwitch_FiP16, thresholdDown, Parameter, FiP16),
    QUARN_FIELD(AutoSwitch_FiP16, selected, State, Pointer),
};

// A constant has no input; its out is a copy of value, made by Init and Save.
const Field constantBoolFields[] = {
    QUARN_FIELD(Constant_Bool, ID, Id, Uint16),
    QUARN_FIELD(Constant_Bool, out, Output, Bool),
    QUARN_FIELD(Constant_Bool, value, Parameter, Bool),
};

const Field constantFiP16Fields[] = {
    QUARN_FIELD(Constant_FiP16, ID, Id, Uint16),
    QUARN_FIELD(Constant_FiP16, out, Output, FiP16),
    QUARN_FIELD(Constant_FiP16, value, Parameter, FiP16),
};

// gain is listed as a plain Int16, not as FiP16, because its weight depends on gainShift: 3 with
// shift 1 means 1.5, and 0x4000 with shift 13 means 2.
const Field gainFields[] = {
    QUARN_FIELD(Gain_FiP16, ID, Id, Uint16),
    QUARN_FIELD(Gain_FiP16, in, Input, FiP16),
    QUARN_FIELD(Gain_FiP16, out, Output, FiP16),
    QUARN_FIELD(Gain_FiP16, gain, Parameter, Int16),
    QUARN_FIELD(Gain_FiP16, gainShift, Parameter, Uint8),
};

// accumulator carries 15 more fractional bits than out, so 16384 is held as 536870912 and needs
// Int32. enablePrev is Uint8 where enable is Bool, as it keeps the raw byte, which may be 2 or
// 255.
const Field integratorFields[] = {
    QUARN_FIELD(I_FiP16, ID, Id, Uint16),
    QUARN_FIELD(I_FiP16, in, Input, FiP16),
    QUARN_FIELD(I_FiP16, initValue, Input, FiP16),
    QUARN_FIELD(I_FiP16, enable, Input, Bool),
    QUARN_FIELD(I_FiP16, out, Output, FiP16),
    QUARN_FIELD(I_FiP16, gain, Parameter, Int16),
    QUARN_FIELD(I_FiP16, gainShift, Parameter, Uint8),
    QUARN_FIELD(I_FiP16, accumulator, State, Int32),
    QUARN_FIELD(I_FiP16, enablePrev, State, Uint8),
};

// No state entry: the value handed from one step to the next is out itself.
const Field loopBreakerFields[] = {
    QUARN_FIELD(LoopBreaker_FiP16, ID, Id, Uint16),
    QUARN_FIELD(LoopBreaker_FiP16, in, Input, FiP16),
    QUARN_FIELD(LoopBreaker_FiP16, out, Output, FiP16),
};

// The same shape as the loop breaker's list, but kept apart because the offsets are taken from the
// named type.
const Field negationFields[] = {
    QUARN_FIELD(Negation_FiP16, ID, Id, Uint16),
    QUARN_FIELD(Negation_FiP16, in, Input, FiP16),
    QUARN_FIELD(Negation_FiP16, out, Output, FiP16),
};

// phase is Uint16, since its wrap at 65536 is one full turn; listed as signed, the upper half turn
// would read as negative.
const Field sin3GenFields[] = {
    QUARN_FIELD(Sin3Gen_FiP16, ID, Id, Uint16),
    QUARN_FIELD(Sin3Gen_FiP16, amplitude, Input, FiP16),
    QUARN_FIELD(Sin3Gen_FiP16, frequency, Input, FiP16),
    QUARN_FIELD(Sin3Gen_FiP16, outA, Output, FiP16),
    QUARN_FIELD(Sin3Gen_FiP16, outB, Output, FiP16),
    QUARN_FIELD(Sin3Gen_FiP16, outC, Output, FiP16),
    QUARN_FIELD(Sin3Gen_FiP16, frequencyScale, Parameter, Int16),
    QUARN_FIELD(Sin3Gen_FiP16, offset, Parameter, FiP16),
    QUARN_FIELD(Sin3Gen_FiP16, phase, State, Uint16),
};

// phaseShift stands between frequencyScale and offset, following the declaration order; the
// three-phase generator has no such parameter.
const Field sinGenFields[] = {
    QUARN_FIELD(SinGen_FiP16, ID, Id, Uint16),
    QUARN_FIELD(SinGen_FiP16, amplitude, Input, FiP16),
    QUARN_FIELD(SinGen_FiP16, frequency, Input, FiP16),
    QUARN_FIELD(SinGen_FiP16, out, Output, FiP16),
    QUARN_FIELD(SinGen_FiP16, frequencyScale, Parameter, Int16),
    QUARN_FIELD(SinGen_FiP16, phaseShift, Parameter, Int16),
    QUARN_FIELD(SinGen_FiP16, offset, Parameter, FiP16),
    QUARN_FIELD(SinGen_FiP16, phase, State, Uint16),
};

// Input and output differ in type here, so the entries cannot be copied from the negation's list
// unchanged.
const Field typeConvFields[] = {
    QUARN_FIELD(TypeConv_FiP16_Bool, ID, Id, Uint16),
    QUARN_FIELD(TypeConv_FiP16_Bool, in, Input, FiP16),
    QUARN_FIELD(TypeConv_FiP16_Bool, out, Output, Bool),
};

}  // namespace

// A const object at namespace scope is private to its source file unless an earlier declaration
// makes it extern. A new block type therefore needs such a declaration as well as its list and its
// line here before other files can refer to it.
const BlockType kAutoSwitch_FiP16 = QUARN_BLOCK_TYPE(AutoSwitch_FiP16, autoSwitchFields);
const BlockType kConstant_Bool = QUARN_BLOCK_TYPE(Constant_Bool, constantBoolFields);
const BlockType kConstant_FiP16 = QUARN_BLOCK_TYPE(Constant_FiP16, constantFiP16Fields);
const BlockType kGain_FiP16 = QUARN_BLOCK_TYPE(Gain_FiP16, gainFields);
const BlockType kI_FiP16 = QUARN_BLOCK_TYPE(I_FiP16, integratorFields);
const BlockType kLoopBreaker_FiP16 = QUARN_BLOCK_TYPE(LoopBreaker_FiP16, loopBreakerFields);
const BlockType kNegation_FiP16 = QUARN_BLOCK_TYPE(Negation_FiP16, negationFields);
const BlockType kSin3Gen_FiP16 = QUARN_BLOCK_TYPE(Sin3Gen_FiP16, sin3GenFields);
const BlockType kSinGen_FiP16 = QUARN_BLOCK_TYPE(SinGen_FiP16, sinGenFields);
const BlockType kTypeConv_FiP16_Bool = QUARN_BLOCK_TYPE(TypeConv_FiP16_Bool, typeConvFields);

}  // namespace modeldesc
