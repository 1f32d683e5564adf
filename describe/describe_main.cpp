// Writes one image's model description to a file: describe OUTPUT POINTER_SIZE.
// Linked with the image's model library, built for the PC from the same sources as
// the image, so the ARM build can place the description next to the image.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ModelDescription.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT POINTER_SIZE\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    const long pointerSize = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || (pointerSize != 4 && pointerSize != 8)) {
        std::fprintf(stderr, "%s: POINTER_SIZE must be 4 or 8, not '%s'\n", argv[0], argv[2]);
        return 2;
    }
    FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], argv[1], std::strerror(errno));
        return 1;
    }
    const int status = writeModelDescription(out, static_cast<int>(pointerSize));
    if (std::fclose(out) != 0 || status != 0) {
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
