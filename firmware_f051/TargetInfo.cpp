#include <cstdint>

// Reported by the device-information service: the STM32F051 image.
extern const uint16_t targetProcessorCode;
const uint16_t targetProcessorCode = 0x0351;
