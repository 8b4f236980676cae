// Reading a run file line by line, as every reader of the run files does:
// each line that parses becomes an entry, each one that does not is named as
// "file:line: reason", and so is a last line without its line end, since
// every line is written whole with its line end and such a line was cut off.
#ifndef QUENDA_RUNFILES_LINE_READER_H_
#define QUENDA_RUNFILES_LINE_READER_H_

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "runfiles/run_files.h"
#include "util/text.h"

namespace quenda {

/// `parse(line, entry, reason)` returns whether `line` gave an entry. The
/// lines are views of `text`: a file of millions of lines is not copied
/// line by line.
template <typename Entry, typename Parse>
std::vector<Entry> readRunFileLines(std::string_view text, const std::string& fileName,
                                    std::vector<std::string>& problems, Parse parse) {
  std::vector<Entry> entries;
  const bool cutOff = !text.empty() && text.back() != '\n';
  const size_t lines =
      static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + (cutOff ? 1 : 0);
  entries.reserve(lines);
  size_t number = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    Entry entry;
    std::string reason;
    if (cutOff && number == lines)
      problems.push_back(fileName + ":" + std::to_string(number) + ": " +
                         std::string(kNoLineEndReason));
    else if (parse(line, entry, reason))
      entries.push_back(std::move(entry));
    else
      problems.push_back(fileName + ":" + std::to_string(number) + ": " + reason);
  }
  return entries;
}

}  // namespace quenda

#endif  // QUENDA_RUNFILES_LINE_READER_H_
