/*
 * Keeps the running image's record, starting on a zeroed one so that runningImage() never
 * dereferences null before start-up.
 */
#include "FrameworkImage.h"

namespace {

constexpr FrameworkImage kNoImage{};
const FrameworkImage* image = &kNoImage;

}  // namespace

const FrameworkImage& runningImage() {
    return *image;
}

void setRunningImage(const FrameworkImage* started) {
    image = started;
}
