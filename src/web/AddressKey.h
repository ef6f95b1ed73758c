#pragma once

#include <QHostAddress>
#include <cstdint>

// The source that the page's side paces and counts as one: an IPv4 address (an IPv4
// address in IPv6 form too), or an IPv6 address's /64 network, which is what one machine
// or home is given, folded into 32 bits.
std::uint32_t AddressKey(const QHostAddress& address);
