// One table of options per program. Each row names an option, what it
// takes, its lines in the usage text and what it does with its values; the
// program's --help is printed from the table and its command line read by
// it, so the help lists what the parser takes. Each program's tests hold the
// table and the help together, and man/check_man_page.sh the help and the
// manual page.
#ifndef QUENDA_UTIL_OPTION_TABLE_H_
#define QUENDA_UTIL_OPTION_TABLE_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenda {

/// What an option takes: nothing, a value (--name VALUE or --name=VALUE), or
/// two arguments of its own (--name A B), for values that may hold any
/// character, so that no separator within one argument could be told from
/// them.
enum class Takes { kNothing, kValue, kTwoValues };

using OptionValues = std::span<const std::string>;

template <typename Options>
struct OptionSpec {
  const char* name;
  Takes takes;
  const char* synopsis;  // the usage's left column; nullptr: named in another's
  const char* help;      // the usage's right column, its lines apart by '\n'; a
                         // leading '\n' starts it below the synopsis
  /// Keeps the values in `options`; false with the reason in `error` for a
  /// value it refuses.
  bool (*apply)(Options& options, OptionValues values, std::string& error);
};

/// Appends the usage lines of one option: "  " and `synopsis`, `help` from
/// `helpColumn` (at least two spaces after the synopsis), its further lines
/// below, each from that column.
void appendOptionUsage(std::string& text, std::string_view synopsis, std::string_view help,
                       size_t helpColumn);

/// The usage lines of every row of `table` that has a synopsis, in its order.
template <typename Options>
std::string optionUsage(std::span<const OptionSpec<Options>> table, size_t helpColumn) {
  std::string text;
  for (const OptionSpec<Options>& row : table)
    if (row.synopsis) appendOptionUsage(text, row.synopsis, row.help, helpColumn);
  return text;
}

/// The names of `names` that no synopsis of `synopses` names, and the
/// options that a synopsis names but `names` lacks, each with what is wrong.
/// An option in a synopsis is a word of one or two dashes and a letter, up to
/// a '=', a blank, a ',' or a '|'.
std::vector<std::string> usageMismatches(const std::vector<std::string_view>& names,
                                         const std::vector<std::string_view>& synopses);

/// The same for `table`: empty when its usage lists exactly the options that
/// it reads. For each program's tests.
template <typename Options>
std::vector<std::string> usageMismatches(std::span<const OptionSpec<Options>> table) {
  std::vector<std::string_view> names, synopses;
  for (const OptionSpec<Options>& row : table) {
    names.emplace_back(row.name);
    if (row.synopsis) synopses.emplace_back(row.synopsis);
  }
  return usageMismatches(names, synopses);
}

enum class OptionRead {
  kApplied,
  kUnknown,  // the table has no option of that name
  kFailed,   // a value missing, one given to an option that takes none, or refused
};

/// An argument split at its first '=' when it is a "--" option that holds
/// one: the name before it and the value after it.
struct OptionArgument {
  std::string name;
  std::string value;
  bool hasValue = false;
};
OptionArgument splitOptionArgument(std::string_view arg);

/// Reads the option at `args[i]`, which the caller has taken for an option,
/// with its value after '=' or in the next argument (two values: the next
/// two), and applies it; `i` is left at its last argument. kFailed with the
/// reason in `error`.
template <typename Options>
OptionRead readOption(std::span<const OptionSpec<Options>> table, OptionValues args, size_t& i,
                      Options& options, std::string& error) {
  OptionArgument arg = splitOptionArgument(args[i]);
  const OptionSpec<Options>* row = nullptr;
  for (const OptionSpec<Options>& candidate : table)
    if (arg.name == candidate.name) row = &candidate;
  if (row == nullptr) return OptionRead::kUnknown;
  OptionValues values;
  switch (row->takes) {
    case Takes::kNothing:
      if (arg.hasValue) {
        error = arg.name + " takes no value";
        return OptionRead::kFailed;
      }
      break;
    case Takes::kValue:
      if (!arg.hasValue) {
        if (i + 1 >= args.size()) {
          error = arg.name + " needs a value";
          return OptionRead::kFailed;
        }
        arg.value = args[++i];
      }
      values = OptionValues(&arg.value, 1);
      break;
    case Takes::kTwoValues:
      if (arg.hasValue || i + 2 >= args.size()) {
        // The synopsis is the name, a blank and the two values.
        error = arg.name + " takes two arguments: " +
                std::string(row->synopsis ? row->synopsis + arg.name.size() + 1 : "");
        return OptionRead::kFailed;
      }
      values = args.subspan(i + 1, 2);
      i += 2;
      break;
  }
  return row->apply(options, values, error) ? OptionRead::kApplied : OptionRead::kFailed;
}

/// Reads the options that stand before a command line's positional
/// arguments, from args[1] on: up to "--", which ends them and is passed
/// over, or the first argument that `isOption` does not take for an option.
/// `stopAfter`, when given, ends the reading after an option that leaves
/// nothing more to read (--help). `i` is left at the first positional
/// argument; on kUnknown at the option, on kFailed with the reason in `error`.
template <typename Options>
OptionRead readLeadingOptions(std::span<const OptionSpec<Options>> table, OptionValues args,
                              size_t& i, Options& options, std::string& error,
                              bool (*isOption)(std::string_view arg),
                              bool (*stopAfter)(const Options& options) = nullptr) {
  for (i = 1; i < args.size(); ++i) {
    if (args[i] == "--") {
      ++i;
      break;
    }
    if (!isOption(args[i])) break;
    const OptionRead read = readOption(table, args, i, options, error);
    if (read != OptionRead::kApplied) return read;
    if (stopAfter != nullptr && stopAfter(options)) break;
  }
  return OptionRead::kApplied;
}

}  // namespace quenda

#endif  // QUENDA_UTIL_OPTION_TABLE_H_
