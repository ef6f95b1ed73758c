#pragma once

#include <optional>
#include <string>
#include <vector>

// One figure of the benchmark's table: a host's value beside the value of the host it is
// compared with (if any), their ratio, and the target with whether it was met.
struct Row {
  std::string scenario, figure, unit;
  std::string host;  // whose figure: "headless", "window", "program", ...
  double value = 0;
  std::string against;  // the host compared with: "floor", "ngircd", "headless" or empty
  std::optional<double> againstValue;
  std::string target;
  std::optional<bool> met;
};

// The table as text on standard output, one row per line, then the notes.
void PrintTable(const std::vector<Row>& rows, const std::vector<std::string>& notes);

// The same rows and notes as JSON, with the ratio of every compared row.
void WriteJson(const std::string& path, const std::vector<Row>& rows,
               const std::vector<std::string>& notes);
