// The checks that keep a dashboard on the loopback interface to the person who
// started it: a Host header naming this machine (a foreign page that rebinds its
// own domain name to 127.0.0.1 still sends its own name), and a random token, shown
// only in the URL printed at start, on every request that changes anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolk {

// 32 hexadecimal digits from the operating system's random source.
std::string makeToken();

// Compares in time that depends only on the lengths, so that a caller learns
// nothing about how many leading characters were right.
bool tokensEqual(const std::string& given, const std::string& expected);

// The addresses of this machine's network interfaces, as text ("10.1.2.3", "fe80::1").
std::vector<std::string> machineAddresses();

// True for "HOST:PORT" (PORT omitted only for 80) where HOST is "localhost" or
// `machineName`, in any case, a loopback address (127.0.0.0/8, "[::1]"), or one of
// `addresses` (this machine's, see machineAddresses()) written as an address literal.
bool hostAllowed(const std::string& hostHeader, uint16_t port, const std::string& machineName,
                 const std::vector<std::string>& addresses = {});

}  // namespace tolk
