// Board A's profile, from its record (board/BoardFacts.h).
#include "BoardFacts.h"
#include "simulator/ChipProfiles.h"

namespace simulator {

ChipProfile f051Board(const std::string& programName) {
    return boardProfile(kBoard, "firmware_f051", programName);
}

}  // namespace simulator
