#pragma once

#include <string_view>

// One IRC line in its three parts: ":<prefix> <command> <parameters>", where a user's
// prefix is "nick!user@host". A line with a prefix and nothing after it has no command.
struct IrcWords {
  std::string_view prefix;
  std::string_view command;
  std::string_view rest;

  static IrcWords Of(std::string_view line) {
    IrcWords words;
    if (!line.empty() && line[0] == ':') {
      const size_t space = line.find(' ');
      if (space == std::string_view::npos) return words;
      words.prefix = line.substr(1, space - 1);
      line.remove_prefix(space + 1);
    }
    const size_t space = line.find(' ');
    words.command = line.substr(0, space);
    words.rest = space == std::string_view::npos ? "" : line.substr(space + 1);
    return words;
  }
  // The nick of a user's prefix.
  std::string_view Nick() const { return prefix.substr(0, prefix.find('!')); }
};
