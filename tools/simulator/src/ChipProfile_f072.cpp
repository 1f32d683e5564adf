// Board B's profile, from its record (board/BoardFacts.h).
#include "BoardFacts.h"
#include "simulator/ChipProfiles.h"

namespace simulator {

ChipProfile f072Board(const std::string& programName) {
    return boardProfile(kBoard, "firmware_f072", programName);
}

}  // namespace simulator
