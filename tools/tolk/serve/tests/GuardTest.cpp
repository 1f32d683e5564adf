/*
 * Checks the functions that guard the HTTP API and read the listen address: making and comparing
 * the token, matching a Host header, splitting host and port. Each is called directly with literal
 * input, so no server or target is needed. hostAllowed() gets the machine's name and addresses as
 * arguments, which lets the table use invented ones before the last loop feeds it the real list
 * from machineAddresses().
 */
#include "Guard.h"

#include <gtest/gtest.h>

#include "Error.h"
#include "ServeCommand.h"

namespace {

using tolk::hostAllowed;

TEST(ServeToken, IsThirtyTwoHexDigitsAndFreshEachTime) {
    const std::string a = tolk::makeToken(), b = tolk::makeToken();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
    // 32 hex digits carry 128 bits, so two random tokens practically never coincide.
    EXPECT_NE(a, b);
}

TEST(ServeToken, EqualOnlyWhenIdentical) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(tolk::tokensEqual(token, token));
    // One wrong digit at either end, a length off by one and an upper-case F must each be told
    // apart.
    for (const std::string& other :
         {std::string(), std::string("0123456789abcdef0123456789abcdeF"),
          std::string("1123456789abcdef0123456789abcdef"), token.substr(0, 31), token + "0"}) {
        EXPECT_FALSE(tolk::tokensEqual(other, token)) << other;
    }
    // An empty expected token never matches, not even an empty one given.
    EXPECT_FALSE(tolk::tokensEqual("", ""));
}

TEST(ServeHost, OnlyThisMachinesNamesAndTheServedPort) {
    struct Case {
        const char* header;
        uint16_t port;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1:8080", 8080, true},
        {"localhost:8080", 8080, true},
        {"LocalHost:8080", 8080, true},
        {"[::1]:8080", 8080, true},
        {"192.0.2.7:8080", 8080, false},  // an address of another machine
        {"10.1.2.3:8080", 8080, true},    // one of this machine's (see below)
        {"[fe80::1]:8080", 8080, true},
        {"[FE80:0::1]:8080", 8080, true},
        {"[fe80::2]:8080", 8080, false},
        {"127.5.6.7:8080", 8080, true},  // all of 127/8 is loopback
        {"fe80::1:8080", 8080, false},   // IPv6 without brackets
        {"[10.1.2.3]:8080", 8080, false},
        {"workstation:8080", 8080, true},
        {"127.0.0.1", 80, true},
        {"[::1]", 80, true},
        {"127.0.0.1", 8080, false},  // no port: port 80 is meant
        {"127.0.0.1:8081", 8080, false},
        {"attacker.example:8080", 8080, false},
        {"127.0.0.1.attacker.example:8080", 8080, false},
        {"localhost.:8080", 8080, false},
        {"localhost:8080:8080", 8080, false},
        {"[::1:8080", 8080, false},
        {":8080", 8080, false},
        {"", 8080, false},
    };
    for (const Case& c : cases) {
        // FE80:0::1 passes although the list says fe80::1, so addresses are compared by value and
        // not as text.
        EXPECT_EQ(hostAllowed(c.header, c.port, "workstation", {"10.1.2.3", "fe80::1"}), c.allowed)
            << c.header;
    }
    // An empty machine name must not match the empty host of ":8080".
    EXPECT_FALSE(hostAllowed(":8080", 8080, ""));
    // This machine's own addresses are among those it answers to.
    for (const std::string& address : tolk::machineAddresses()) {
        // IPv6 addresses need brackets, or their colons would run into the one before the port.
        const std::string host =
            address.find(':') != std::string::npos ? "[" + address + "]" : address;
        EXPECT_TRUE(hostAllowed(host + ":8080", 8080, "", tolk::machineAddresses())) << host;
    }
}

TEST(ServeListen, HostAndPortOrAClearError) {
    EXPECT_EQ(tolk::parseListen("127.0.0.1:8080"), std::make_pair(std::string("127.0.0.1"), 8080));
    EXPECT_EQ(tolk::parseListen("[::1]:0"), std::make_pair(std::string("::1"), 0));
    EXPECT_EQ(tolk::parseListen("0.0.0.0:65535"), std::make_pair(std::string("0.0.0.0"), 65535));
    // Ports end at 65535, so 65536 is the first refused; ::1:80 leaves open where the address
    // ends.
    for (const char* bad :
         {"8080", "127.0.0.1", "127.0.0.1:", ":8080", "127.0.0.1:65536", "127.0.0.1:80a", "::1:80",
          "[::1:80", "127.0.0.1:-1", "127.0.0.1:999999"}) {
        EXPECT_THROW(tolk::parseListen(bad), tolk::Error) << bad;
    }
}

}  // namespace
