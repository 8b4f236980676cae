#include "runfiles/results_file.h"

#include "util/text.h"

namespace quenda {

bool parseResultsLine(std::string_view line, const std::vector<std::string>& knownKeys,
                      ResultsEntry& entry, std::string& reason) {
  size_t keyLength = std::string_view::npos;
  for (const std::string& key : knownKeys) {
    if (keyLength != std::string_view::npos && key.size() <= keyLength) continue;
    if (line.size() >= key.size() + kFailedMark.size() && line.starts_with(key) &&
        line.substr(key.size()).starts_with(kFailedMark))
      keyLength = key.size();
  }
  if (keyLength == std::string_view::npos) keyLength = line.find(kFailedMark);
  if (keyLength == std::string_view::npos) {
    reason = "no \",  Failed,\" after the test name";
    return false;
  }
  entry.key.assign(line.substr(0, keyLength));
  entry.actualLine.assign(line.substr(keyLength + kFailedMark.size()));
  return true;
}

std::vector<ResultsEntry> readResults(std::string_view text, const std::string& fileName,
                                      const std::vector<std::string>& knownKeys,
                                      std::vector<std::string>& problems) {
  std::vector<ResultsEntry> entries;
  std::vector<std::string> lines = splitLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    ResultsEntry entry;
    std::string reason;
    if (parseResultsLine(lines[i], knownKeys, entry, reason))
      entries.push_back(std::move(entry));
    else
      problems.push_back(fileName + ":" + std::to_string(i + 1) + ": " + reason);
  }
  return entries;
}

}  // namespace quenda
