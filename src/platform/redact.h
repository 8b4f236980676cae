// Keeps the user:password part of URLs out of what the program shows.
#ifndef QUENDA_PLATFORM_REDACT_H_
#define QUENDA_PLATFORM_REDACT_H_

#include <string>

namespace quenda::platform {

/// `text` with the user information of every URL in it ("user:password@"
/// before the host) replaced by "***@". A text without "://" is taken as one
/// URL without a scheme, as the internet layer takes it.
std::string redactCredentials(const std::string& text);

}  // namespace quenda::platform

#endif  // QUENDA_PLATFORM_REDACT_H_
