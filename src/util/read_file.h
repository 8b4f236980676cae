// Reading a whole file as bytes.
#ifndef QUENDA_UTIL_READ_FILE_H_
#define QUENDA_UTIL_READ_FILE_H_

#include <filesystem>
#include <string>

namespace quenda {

/// Puts the whole file, byte for byte, into `bytes`. On failure returns false
/// with the reason ("No such file or directory", ...) in `error`.
bool readFileBytes(const std::filesystem::path& path, std::string& bytes, std::string& error);

}  // namespace quenda

#endif  // QUENDA_UTIL_READ_FILE_H_
