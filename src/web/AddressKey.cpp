/*
 * Reduces an address to a 32-bit key: IPv4 as its number, IPv6 by XOR-folding its first eight
 * bytes.
 */
#include "AddressKey.h"

std::uint32_t AddressKey(const QHostAddress& address) {
  bool isIpv4 = false;
  const quint32 ipv4 = address.toIPv4Address(&isIpv4);
  if (isIpv4) return ipv4;
  const Q_IPV6ADDR ipv6 = address.toIPv6Address();
  std::uint32_t key = 0x9E3779B9u;  // apart from most IPv4 addresses
  for (int i = 0; i < 8; ++i) key ^= std::uint32_t(ipv6[i]) << (8 * (i % 4));
  return key;
}
