// A target of plain memory and registers for the packet loop's tests and its fuzz
// target: what the stub does with the bytes, not what a core does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "stub/Target.h"

namespace gdbserver {

// 64 bytes of memory at 0x20000000, 21 registers, and a run that stops after as many
// slices as `slicesToStop` says (0: runs on).
class PlainTarget : public Target {
  public:
    static constexpr uint32_t kBase = 0x20000000;
    PlainTarget() {
        // The remainder keeps the product within 32 bits: register 15 holds 0xffffffff, and
        // register 16 starts again at 0.
        for (int i = 0; i < 21; ++i) {
            registers[i] = 0x11111111u * static_cast<uint32_t>(i % 16);
        }
        for (size_t i = 0; i < sizeof memory; ++i) {
            // Each byte holds its own offset, so a test can tell from the data which address was
            // read.
            memory[i] = static_cast<uint8_t>(i);
        }
    }
    const std::string& description() const override { return xml; }
    int registerCount() const override { return 21; }
    // The number indexes the array directly, so callers keep it between 0 and 20. Register 20 gets
    // a value too, but the false result tells the caller not to use it.
    bool readRegister(int number, uint32_t& value) override {
        value = registers[number];
        return number != 20;  // one the target cannot read
    }
    bool writeRegister(int number, uint32_t value) override {
        registers[number] = value;
        return true;
    }
    uint32_t readMemory(uint32_t address, uint8_t* out, uint32_t length) override {
        uint32_t done = 0;
        // Stops at the first byte outside memory: four bytes at 0x2000003e give 2, and a start
        // outside gives 0.
        for (; done < length && address + done >= kBase && address + done < kBase + 64; ++done) {
            out[done] = memory[address + done - kBase];
        }
        return done;
    }
    bool writeMemory(uint32_t address, const uint8_t* data, uint32_t length) override {
        // Tested before any byte is copied, so a refused write changes nothing: two bytes at
        // 0x2000003f make 63 + 2 = 65, over 64.
        if (address < kBase || address - kBase + length > 64) {
            return false;
        }
        std::copy(data, data + length, memory + (address - kBase));
        return true;
    }
    PointResult insertPoint(PointKind kind, uint32_t address, uint32_t length) override {
        if (kind == PointKind::AccessWatch) {
            return PointResult::Unsupported;
        }
        if (length == 0) {
            return PointResult::Refused;
        }
        // A second insert with the same kind and address replaces the length and adds no entry.
        points[{static_cast<int>(kind), address}] = length;
        return PointResult::Done;
    }
    // The length plays no part, and removing a point that is not there is Done as well.
    PointResult removePoint(PointKind kind, uint32_t address, uint32_t) override {
        points.erase({static_cast<int>(kind), address});
        return PointResult::Done;
    }
    void removeAllPoints() override { points.clear(); }
    StopEvent runSlice() override {
        ++slices;
        // `slices` counts over the target's whole life and is not reset by a stop, so a given
        // `slicesToStop` stops the target once; a later run goes past it.
        if (slicesToStop != 0 && slices == slicesToStop) {
            StopEvent stop;
            stop.kind = StopEvent::Kind::SoftwareBreak;
            return stop;
        }
        return {};
    }
    StopEvent step() override {
        ++steps;
        registers[15] += 2;
        StopEvent stop;
        stop.kind = StopEvent::Kind::Stepped;
        return stop;
    }
    // `output` is set in both cases; the result only decides whether OK or E01 follows the text.
    bool monitor(const std::string& command, std::string& output) override {
        if (command == "cycles") {
            output = "cycles: 42\n";
            return true;
        }
        output = "unknown\n";
        return false;
    }

    // 3006 characters, more than one 0x400 read returns, so a client has to ask several times.
    std::string xml = std::string(3000, 'x') + "<end/>";
    uint32_t registers[21];
    uint8_t memory[64];
    std::map<std::pair<int, uint32_t>, uint32_t> points;
    int slices = 0;
    int slicesToStop = 0;
    int steps = 0;
};

}  // namespace gdbserver
