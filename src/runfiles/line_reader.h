// Reading a run file line by line, as every reader of the run files does:
// each line that parses becomes an entry, each one that does not is named as
// "file:line: reason", and so is a last line without its line end, since
// every line is written whole with its line end and such a line was cut off.
#ifndef QUENDA_RUNFILES_LINE_READER_H_
#define QUENDA_RUNFILES_LINE_READER_H_

#include <string>
#include <string_view>
#include <vector>

#include "runfiles/run_files.h"
#include "util/text.h"

namespace quenda {

/// `parse(line, entry, reason)` returns whether `line` gave an entry.
template <typename Entry, typename Parse>
std::vector<Entry> readRunFileLines(std::string_view text, const std::string& fileName,
                                    std::vector<std::string>& problems, Parse parse) {
  std::vector<Entry> entries;
  std::vector<std::string> lines = splitLines(text);
  entries.reserve(lines.size());
  bool cutOff = !text.empty() && text.back() != '\n';
  for (size_t i = 0; i < lines.size(); ++i) {
    Entry entry;
    std::string reason;
    if (cutOff && i + 1 == lines.size())
      problems.push_back(fileName + ":" + std::to_string(i + 1) + ": " +
                         std::string(kNoLineEndReason));
    else if (parse(lines[i], entry, reason))
      entries.push_back(std::move(entry));
    else
      problems.push_back(fileName + ":" + std::to_string(i + 1) + ": " + reason);
  }
  return entries;
}

}  // namespace quenda

#endif  // QUENDA_RUNFILES_LINE_READER_H_
