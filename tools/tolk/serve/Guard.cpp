/*
 * Makes and compares random tokens, lists the machine's interface addresses, and decides whether a
 * Host header names this machine. hostAllowed() splits off the port, compares names, and leaves
 * address literals to isMachineAddress(), which matches canonical forms so that spelling does not
 * matter. The functions share no state; the caller passes in the port, name and address list.
 */
#include "Guard.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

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
        // Zero padding keeps the length fixed: a draw of 0x1f gives "0000001f", so four draws
        // always make 32 digits. The ninth byte of the buffer holds the terminator.
        std::snprintf(part, sizeof(part), "%08x", static_cast<unsigned>(source()));
        token += part;
    }
    return token;
}

bool tokensEqual(const std::string& given, const std::string& expected) {
    // An empty expected token matches nothing, not even an empty given one.
    if (given.size() != expected.size() || expected.empty()) {
        return false;
    }
    unsigned char difference = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        // Differences are gathered with OR and the loop never leaves early, so the position of a
        // mismatch does not change the time taken.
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

// An address in one text form per address ("::1" for "0:0::1"), or "" when `text`
// is no address literal. IPv4 addresses also come back with their loopback flag.
std::string canonicalAddress(const std::string& text, bool& loopback) {
    unsigned char buffer[16];
    char out[INET6_ADDRSTRLEN] = {};
    loopback = false;
    if (::inet_pton(AF_INET, text.c_str(), buffer) == 1) {
        loopback = buffer[0] == 127;
        return ::inet_ntop(AF_INET, buffer, out, sizeof out) != nullptr ? out : "";
    }
    if (::inet_pton(AF_INET6, text.c_str(), buffer) == 1) {
        static const unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        loopback = std::equal(buffer, buffer + 16, kLoopback);
        return ::inet_ntop(AF_INET6, buffer, out, sizeof out) != nullptr ? out : "";
    }
    return "";
}

bool isMachineAddress(const std::string& host, const std::vector<std::string>& addresses) {
    const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
    const std::string literal = bracketed ? host.substr(1, host.size() - 2) : host;
    // An IPv6 address in a Host header is always in brackets; an IPv4 one never is.
    if (bracketed != (literal.find(':') != std::string::npos)) {
        return false;
    }
    bool loopback = false;
    const std::string address = canonicalAddress(literal, loopback);
    if (address.empty()) {
        return false;
    }
    if (loopback) {
        return true;
    }
    for (const std::string& own : addresses) {
        bool ignored = false;
        if (canonicalAddress(own, ignored) == address) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<std::string> machineAddresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    // On failure the list is empty, and hostAllowed() given that list still accepts localhost, the
    // machine name and loopback addresses.
    if (::getifaddrs(&list) != 0) {
        return addresses;
    }
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // getifaddrs() may report an interface without an address.
        if (i->ifa_addr == nullptr) {
            continue;
        }
        char text[INET6_ADDRSTRLEN] = {};
        const int family = i->ifa_addr->sa_family;
        const void* address = nullptr;
        if (family == AF_INET) {
            address = &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
        } else if (family == AF_INET6) {
            address = &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr;
        }
        if (address != nullptr && ::inet_ntop(family, address, text, sizeof text) != nullptr) {
            addresses.push_back(text);
        }
    }
    ::freeifaddrs(list);
    return addresses;
}

bool hostAllowed(const std::string& hostHeader, uint16_t port, const std::string& machineName,
                 const std::vector<std::string>& addresses) {
    const std::string header = lower(hostHeader);
    std::string host = header;
    // For "[::1]:8080" the last colon follows the bracket, giving host "[::1]" and port "8080".
    // For "[::1]" a bracket comes after the last colon, so there is no port and only port 80 will
    // do.
    const size_t colon = header.rfind(':');
    // A colon inside brackets belongs to an IPv6 address, not to a port.
    if (colon != std::string::npos && header.find(']', colon) == std::string::npos) {
        host = header.substr(0, colon);
        // The port is compared as text, so "08080" does not match 8080.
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
           isMachineAddress(host, addresses);
}

}  // namespace tolk
