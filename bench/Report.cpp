/*
 * Turns the benchmark's rows and notes into a text table on standard output and into a JSON file.
 * Both outputs take the ratio from one helper, so they agree on which rows have one. The table
 * rounds numbers for reading, while the JSON writes them with the stream's default precision.
 * Nothing is kept between calls.
 */
#include "Report.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

namespace {

std::string Format(double value) {
  char text[32];
  if (value != 0 && std::abs(value) < 0.1) {
    std::snprintf(text, sizeof text, "%.3f", value);
  } else if (std::abs(value) < 100) {
    std::snprintf(text, sizeof text, "%.2f", value);
  } else {
    std::snprintf(text, sizeof text, "%.0f", value);
  }
  return text;
}

// A zero or negative comparison value gives no ratio, which avoids dividing by zero. 30 against 20
// gives 1.5.
std::optional<double> Ratio(const Row& row) {
  if (!row.againstValue || *row.againstValue <= 0) return std::nullopt;
  return row.value / *row.againstValue;
}

// Quotes and backslashes are escaped and other characters are copied as they are, so the text must
// hold no control characters for the JSON to stay valid.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

void PrintTable(const std::vector<Row>& rows, const std::vector<std::string>& notes) {
  const char* format = "| %-20s | %-38s | %-17s | %10s | %-17s | %10s | %7s | %-20s | %-4s |\n";
  std::printf(format, "scenario", "figure", "host", "value", "against", "value", "ratio", "target",
              "met");
  // A rule is two dashes wider than its column, for the blanks around the cell: 20 becomes 22.
  std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(22, '-').c_str(),
              std::string(40, '-').c_str(), std::string(19, '-').c_str(),
              std::string(12, '-').c_str(), std::string(19, '-').c_str(),
              std::string(12, '-').c_str(), std::string(9, '-').c_str(),
              std::string(22, '-').c_str(), std::string(6, '-').c_str());
  for (const Row& row : rows) {
    const std::string figure = row.figure + (row.unit.empty() ? "" : " (" + row.unit + ")");
    const std::optional<double> ratio = Ratio(row);
    std::printf(format, row.scenario.c_str(), figure.c_str(), row.host.c_str(),
                Format(row.value).c_str(), row.against.empty() ? "-" : row.against.c_str(),
                row.againstValue ? Format(*row.againstValue).c_str() : "-",
                ratio ? Format(*ratio).c_str() : "-", row.target.c_str(),
                row.met ? (*row.met ? "yes" : "NO") : "");
  }
  if (!notes.empty()) std::printf("\n");
  for (const std::string& note : notes) std::printf("note: %s\n", note.c_str());
}

void WriteJson(const std::string& path, const std::vector<Row>& rows,
               const std::vector<std::string>& notes) {
  std::ofstream out(path);
  out << "{\n  \"cores\": " << std::thread::hardware_concurrency() << ",\n  \"notes\": [";
  for (size_t i = 0; i < notes.size(); ++i) out << (i ? ", " : "") << JsonString(notes[i]);
  out << "],\n  \"rows\": [\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    out << "    {\"scenario\": " << JsonString(row.scenario)
        << ", \"figure\": " << JsonString(row.figure) << ", \"unit\": " << JsonString(row.unit)
        << ", \"host\": " << JsonString(row.host) << ", \"value\": " << row.value;
    if (!row.against.empty()) out << ", \"against\": " << JsonString(row.against);
    if (row.againstValue) out << ", \"against_value\": " << *row.againstValue;
    if (const std::optional<double> ratio = Ratio(row)) out << ", \"ratio\": " << *ratio;
    out << ", \"target\": " << JsonString(row.target);
    // An undecided target leaves the key out here, where the table shows a blank.
    if (row.met) out << ", \"met\": " << (*row.met ? "true" : "false");
    out << "}" << (i + 1 < rows.size() ? "," : "") << "\n";
  }
  out << "  ]\n}\n";
}
