// The tool against a scripted target that reports what no firmware would: it must
// refuse with a message and exit status 1, within its reply time-out, without
// allocating what the target's numbers ask for.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "Subprocess.h"

// gcc says so with a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ADDRESS_SANITIZER
#endif
#endif

namespace {

// One block with a FiP16 output for a scope channel; the scope holds 3000 bytes.
const char* const kDescription = R"({
  "format": "quarn-model-description", "version": 1, "image": "fake",
  "processorCode": 849, "modelIdentifier": 4660, "pointerSize": 4, "sampleRateHz": 10000,
  "scope": {"parameterId": 20, "bufferCapacity": 3000},
  "blocks": [{"name": "gen", "type": "Gen_FiP16", "blockFunctionId": 5, "parameterId": 1,
              "imageLength": 0, "fields": [
                {"name": "ID", "kind": "id", "type": "uint16"},
                {"name": "out", "kind": "output", "type": "FiP16", "element": 1}]}],
  "inports": [], "outports": []
})";

std::string le32Hex(uint32_t v) {
    char text[9];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X", v & 0xFF, (v >> 8) & 0xFF,
                  (v >> 16) & 0xFF, v >> 24);
    return text;
}

// A finished capture (state Idle, one channel) with the given sizes, at buffer
// address 0x20000100.
std::string statusImage(uint32_t writeIndex, uint32_t usedLength, uint32_t capacity) {
    return "0001"
           "0000" +
           le32Hex(writeIndex) + le32Hex(0x20000100) + le32Hex(0) + le32Hex(0) +
           le32Hex(usedLength) + le32Hex(capacity) + "83";
}

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// The tool, under an address-space limit where the build allows one (a sanitizer
// reserves terabytes of shadow memory up front).
Result runTool(const std::vector<std::string>& args) {
    const std::string path = testing::TempDir() + "/fake_" + std::to_string(::getpid()) + ".json";
    std::ofstream(path) << kDescription;
    std::string command = "exec \"" TOLK_EXE "\" --model " + path;
    for (const std::string& a : args) {
        command += " '" + a + "'";
    }
#ifndef UNDER_ADDRESS_SANITIZER
    command = "ulimit -v 1000000; " + command;
#endif
    tools::Subprocess child({"/bin/sh", "-c", command});
    child.closeStdin();
    Result r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (child.readOutput(r.out, r.err, 500) && std::chrono::steady_clock::now() < deadline) {
    }
    const std::string status = child.terminate();
    if (status.rfind("exited with status ", 0) == 0) {
        r.status = std::stoi(status.substr(19));
    }
    return r;
}

std::string fakePort(const std::string& scopeStatus) {
    return std::string("exec:") + FAKE_TARGET + " --model-id 4660 --scope-status " + scopeStatus;
}

TEST(TolkFakeTarget, ScopeSizesBeyondTheDescription_AreRefusedWithAMessage) {
    struct Case {
        const char* what;
        std::string status;
    };
    const uint32_t huge = 0xFFFFFFFFu;
    for (const Case& c :
         {Case{"capacity, write index and length of 4 GiB", statusImage(huge, huge, huge)},
          Case{"write index beyond the described buffer", statusImage(1 << 30, 1 << 30, 1 << 30)},
          Case{"capacity above the description, sizes within it", statusImage(3000, 3000, 3001)}}) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        Result r = runTool({"--port", fakePort(c.status), "--timeout", "2000", "scope", "gen.out",
                            "--csv", testing::TempDir() + "/fake_capture.csv"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("scope buffer"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("3000"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("unexpected"), std::string::npos) << r.err;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
}

TEST(TolkFakeTarget, ScopeSizesWithinTheDescription_AreUploaded) {
    Result r = runTool({"--port", fakePort(statusImage(3000, 3000, 3000)), "--timeout", "2000",
                        "scope", "gen.out", "--csv", testing::TempDir() + "/fake_capture.csv"});
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
