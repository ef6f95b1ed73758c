#pragma once

#include <cstdint>
#include <optional>

// How many TCP segments every connection of this network namespace has resent so far (the
// kernel's RetransSegs counter, /proc/net/snmp), or nothing where it cannot be read. Each
// resend that a connection's TCP_INFO counts (tcpi_total_retrans) is counted here too, at
// the same moment: while this count stands still, no connection has resent anything. One
// read costs about as much as a dozen system calls; GUI thread only.
std::optional<std::uint64_t> SystemResends();
