// Reading the files of a play run as bytes and cutting them into lines.
#ifndef QUENDA_REPORT_LINES_H_
#define QUENDA_REPORT_LINES_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenda::report {

/// The whole file, byte for byte. On failure returns nothing and puts the
/// reason ("No such file or directory", ...) into `reason`.
std::optional<std::string> readFileBytes(const std::filesystem::path& path, std::string& reason);

/// Cuts `text` at every "\n"; the "\n" is not kept, "\r" and zero bytes are.
/// The line end after the last line does not start a further, empty line, so
/// "a\nb\n" and "a\nb" both give {"a", "b"} and "" gives no line at all.
std::vector<std::string> splitLines(std::string_view text);

}  // namespace quenda::report

#endif  // QUENDA_REPORT_LINES_H_
