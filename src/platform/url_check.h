// The checks a test URL passes before it is handed to libcurl, and the form
// in which it is handed over. They need no network, so they are tested on
// their own.
#ifndef QUENDA_PLATFORM_URL_CHECK_H_
#define QUENDA_PLATFORM_URL_CHECK_H_

#include <string>
#include <string_view>

namespace quenda::platform {

/// Why `url` may not be fetched, in the words the user will read; empty when
/// it may. libcurl would guess a scheme for a URL without one, so the scheme
/// is checked here: only http and https, in any letter case. A URL whose
/// host name is empty ("http:///page", "http://user@:80/") is refused too,
/// before any name is looked up.
std::string urlProblem(std::string_view url);

/// `url` as libcurl gets it: a space goes out as %20, as a system client
/// canonicalises a URL. libcurl's own URL parser would reject it, or with
/// CURLU_URLENCODE send a "+" in the query, and its URL API drops an empty
/// query (a trailing "?"), so the URL is handed over as plain text with the
/// spaces already encoded.
std::string canonicalUrl(std::string_view url);

}  // namespace quenda::platform

#endif  // QUENDA_PLATFORM_URL_CHECK_H_
