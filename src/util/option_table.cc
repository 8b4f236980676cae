#include "util/option_table.h"

#include <algorithm>

namespace quenda {

void appendOptionUsage(std::string& text, std::string_view synopsis, std::string_view help,
                       size_t helpColumn) {
  std::string line = "  ";
  line += synopsis;
  while (true) {
    size_t end = help.find('\n');
    std::string_view part = help.substr(0, end);
    if (!part.empty())
      line.append(line.size() + 2 > helpColumn ? 2 : helpColumn - line.size(), ' ');
    text += line.append(part) += '\n';
    if (end == std::string_view::npos) break;
    help.remove_prefix(end + 1);
    line.clear();
  }
}

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::vector<std::string_view> optionsNamedIn(std::string_view synopsis) {
  std::vector<std::string_view> named;
  for (size_t i = 0; i < synopsis.size(); ++i) {
    if (synopsis[i] != '-' || (i > 0 && synopsis[i - 1] != ' ' && synopsis[i - 1] != ',')) continue;
    size_t start = i;
    while (i < synopsis.size() && synopsis[i] == '-') ++i;
    if (i == synopsis.size() || !isLetter(synopsis[i])) continue;
    size_t end = synopsis.find_first_of("= ,|", i);
    if (end == std::string_view::npos) end = synopsis.size();
    named.push_back(synopsis.substr(start, end - start));
    i = end;
  }
  return named;
}

bool contains(const std::vector<std::string_view>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

std::vector<std::string> usageMismatches(const std::vector<std::string_view>& names,
                                         const std::vector<std::string_view>& synopses) {
  std::vector<std::string_view> named;
  for (std::string_view synopsis : synopses)
    for (std::string_view option : optionsNamedIn(synopsis)) named.push_back(option);
  std::vector<std::string> mismatches;
  for (std::string_view name : names)
    if (!contains(named, name)) mismatches.push_back(std::string(name) + ": not in the usage");
  for (std::string_view option : named)
    if (!contains(names, option)) mismatches.push_back(std::string(option) + ": not read");
  return mismatches;
}

OptionArgument splitOptionArgument(std::string_view arg) {
  OptionArgument split;
  size_t eq = arg.find('=');
  if (!arg.starts_with("--") || eq == std::string_view::npos) {
    split.name = std::string(arg);
    return split;
  }
  split.name = std::string(arg.substr(0, eq));
  split.value = std::string(arg.substr(eq + 1));
  split.hasValue = true;
  return split;
}

}  // namespace quenda
