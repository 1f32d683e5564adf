// A board record as the simulated board's options: its chip, the button's resting
// level (what the board's resistor holds while it is not pressed) and the sensor
// reading. Host programs only: the simulator and the images' tests.
#pragma once

#include "BoardRecord.h"
#include "sim/Board.h"

inline sim::Chip simulatedChip(const BoardRecord& board) {
    return board.chip == BoardChip::F072 ? sim::Chip::F072 : sim::Chip::F051;
}

inline sim::BoardOptions simulatedBoard(const BoardRecord& board) {
    sim::BoardOptions options;
    options.chip = simulatedChip(board);
    options.inputs = {{board.button.port, board.button.pin, board.buttonPull == BoardPull::Up}};
    options.adcReading = board.sensorReading;
    return options;
}
