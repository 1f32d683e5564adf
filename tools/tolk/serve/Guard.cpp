#include "Guard.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>

namespace tolk {

std::string makeToken() {
    std::random_device source;  // the kernel's random source on Linux
    std::string token;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof(part), "%08x", static_cast<unsigned>(source()));
        token += part;
    }
    return token;
}

bool tokensEqual(const std::string& given, const std::string& expected) {
    if (given.size() != expected.size() || expected.empty()) {
        return false;
    }
    unsigned char difference = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isAddressLiteral(const std::string& host) {
    unsigned char buffer[16];
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        return ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), buffer) == 1;
    }
    return ::inet_pton(AF_INET, host.c_str(), buffer) == 1;
}

}  // namespace

bool hostAllowed(const std::string& hostHeader, uint16_t port, const std::string& machineName) {
    const std::string header = lower(hostHeader);
    std::string host = header;
    const size_t colon = header.rfind(':');
    // A colon inside brackets belongs to an IPv6 address, not to a port.
    if (colon != std::string::npos && header.find(']', colon) == std::string::npos) {
        host = header.substr(0, colon);
        if (header.substr(colon + 1) != std::to_string(port)) {
            return false;
        }
    } else if (port != 80) {
        return false;
    }
    if (host.empty()) {
        return false;
    }
    return host == "localhost" || (!machineName.empty() && host == lower(machineName)) ||
           isAddressLiteral(host);
}

}  // namespace tolk
