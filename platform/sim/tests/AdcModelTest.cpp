// The ADC model's conversion timing.
#include <gtest/gtest.h>

#include <string>

#include "sim/Machine.h"
#include "stm32f0_regs.h"

namespace {

// Times one software-started conversion of the ADC model at each resolution, driving the registers
// straight over the machine's bus. A case clocks a fresh machine's ADC, sets prescaler,
// resolution, sampling time and channel, then enables it. Once the ready flag is up it starts the
// conversion and counts machine cycles until end of conversion.
constexpr uint32_t kRccApb2enr = RCC_BASE + 0x18;
constexpr uint32_t kAdc = ADC1_BASE;
constexpr uint32_t kIsr = kAdc + 0x00;
constexpr uint32_t kCr = kAdc + 0x08;
constexpr uint32_t kCfgr1 = kAdc + 0x0C;
constexpr uint32_t kCfgr2 = kAdc + 0x10;
constexpr uint32_t kSmpr = kAdc + 0x14;
constexpr uint32_t kChselr = kAdc + 0x28;
constexpr uint32_t kAdrdy = 1u << 0;
constexpr uint32_t kEoc = 1u << 2;

struct ResolutionCase {
    uint32_t res;        // CFGR1 RES
    uint64_t adcCycles;  // 1.5 cycles of sampling plus the successive approximation
};

class AdcResolution : public ::testing::TestWithParam<ResolutionCase> {};

// At PCLK / 4 from 8 MHz each ADC cycle is four HCLK cycles.
TEST_P(AdcResolution, ConversionTime_SamplingPlusOneCycleAndAHalfPerBit) {
    const ResolutionCase& c = GetParam();
    sim::Machine m(sim::Chip::F051);
    m.busWrite(kRccApb2enr, 4, 1u << 9);
    m.busWrite(kCfgr2, 4, 2u << 30);
    m.busWrite(kCfgr1, 4, c.res << 3);
    m.busWrite(kSmpr, 4, 0);
    m.busWrite(kChselr, 4, 1u);
    m.busWrite(kCr, 4, 1u);  // ADEN
    m.advanceTo(m.cycleAtNs(m.nowNs() + 10'000));
    ASSERT_NE(m.busRead(kIsr, 4) & kAdrdy, 0u);
    m.busWrite(kCr, 4, 1u << 2);  // ADSTART
    const uint64_t start = m.cycle();
    // Single-cycle steps keep the count exact. The 1000-cycle bound turns a conversion that never
    // ends into a failed comparison instead of a hang. RES 0 expects 4 * 14 = 56 cycles.
    while ((m.busRead(kIsr, 4) & kEoc) == 0 && m.cycle() < start + 1000) {
        m.advanceTo(m.cycle() + 1);
    }
    EXPECT_EQ(m.cycle() - start, 4 * c.adcCycles) << "RES " << c.res;
}

// RES 0 becomes 12Bit, RES 3 becomes 6Bit.
std::string resolutionName(const ::testing::TestParamInfo<ResolutionCase>& info) {
    return std::to_string(12 - 2 * info.param.res) + "Bit";
}

INSTANTIATE_TEST_SUITE_P(Bits, AdcResolution,
                         ::testing::Values(ResolutionCase{0, 14}, ResolutionCase{1, 12},
                                           ResolutionCase{2, 10}, ResolutionCase{3, 8}),
                         resolutionName);

}  // namespace
