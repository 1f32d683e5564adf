// A scripted target for the tool's tests: it answers request frames on stdin with
// reply frames on stdout, from what its command line says, so a test can make the
// target report what no firmware would (a scope buffer of 4 GiB, ...).
//
//   fake_target --model-id N --scope-status HEX [other arguments, ignored]
//
// Services: 3 answers the model identifier; 17 the status image (HEX, its bytes);
// 18 takes any image; 9 answers zeros of the requested count; every other service
// is not available. Arguments it does not know (the tool's exec: link appends
// "--serial stdio") are ignored.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FrameCodec.h"

namespace {

std::vector<uint8_t> fromHex(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

std::vector<uint8_t> answer(const std::vector<uint8_t>& request, uint32_t modelId,
                            const std::vector<uint8_t>& scopeStatus) {
    const uint8_t service = request[0];
    std::vector<uint8_t> reply{service, 0x00};
    switch (service) {
        case 3:
            for (int i = 0; i < 4; ++i) {
                reply.push_back(static_cast<uint8_t>(modelId >> (8 * i)));
            }
            return reply;
        case 17:
            reply.insert(reply.end(), scopeStatus.begin(), scopeStatus.end());
            return reply;
        case 18:
            return reply;
        case 9: {
            const size_t n = request.size() >= 7 ? (request[5] | request[6] << 8) : 0;
            reply.resize(2 + (n <= 253 ? n : 0));
            return reply;
        }
        default:
            return {service, 0x21};
    }
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t modelId = 0;
    std::vector<uint8_t> scopeStatus;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--model-id") {
            modelId = static_cast<uint32_t>(std::stoul(argv[++i], nullptr, 0));
        } else if (arg == "--scope-status") {
            scopeStatus = fromHex(argv[++i]);
        }
    }
    framecodec::ReplyReceiver requests;
    uint8_t buffer[256];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            return 0;
        }
        for (ssize_t i = 0; i < n; ++i) {
            if (requests.feed(buffer[i]) != framecodec::ReplyReceiver::Event::Frame) {
                continue;
            }
            const std::vector<uint8_t> wire =
                framecodec::encodeFrame(answer(requests.data(), modelId, scopeStatus));
            if (::write(STDOUT_FILENO, wire.data(), wire.size()) !=
                static_cast<ssize_t>(wire.size())) {
                return 1;
            }
        }
    }
}
