/*
 * Rereads the kernel's counter text through one descriptor kept open, and finds a number by
 * pairing a line of column names with the line of values below it.
 */
#include "SystemResends.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string_view>
#include <vector>

namespace {

// The whitespace-separated fields of the line that begins at `at`.
std::vector<std::string_view> Fields(std::string_view text, size_t at) {
  std::vector<std::string_view> fields;
  const size_t end = std::min(text.find('\n', at), text.size());
  while (at < end) {
    const size_t gap = std::min(text.find(' ', at), end);
    if (gap > at) fields.push_back(text.substr(at, gap - at));
    // Two spaces in a row add no field; after the last field, at becomes end + 1 and the loop
    // stops.
    at = gap + 1;
  }
  return fields;
}

// The value in the column named `name` of the two "Tcp:" lines (names, then values).
std::optional<std::uint64_t> TcpCounter(std::string_view text, std::string_view name) {
  const size_t names = text.find("Tcp:");
  if (names == std::string_view::npos) return std::nullopt;
  const size_t values = text.find("Tcp:", names + 4);
  if (values == std::string_view::npos) return std::nullopt;
  const std::vector<std::string_view> header = Fields(text, names), row = Fields(text, values);
  for (size_t i = 0; i < header.size() && i < row.size(); ++i) {
    if (header[i] != name) continue;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(row[i].data(), row[i].data() + row[i].size(), value);
    // A field such as "12x" stops the parse early and yields nothing, not 12.
    if (error != std::errc() || end != row[i].data() + row[i].size()) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> SystemResends() {
  // Opened once per process; a failed open is kept too, so later calls also return nothing.
  static const int fd = ::open("/proc/net/snmp", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[4096];
  // Offset 0 rereads the text from its start, wherever earlier calls ended.
  const ssize_t n = ::pread(fd, text, sizeof text, 0);
  if (n <= 0) return std::nullopt;
  return TcpCounter(std::string_view(text, size_t(n)), "RetransSegs");
}
