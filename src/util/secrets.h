// The secrets of a run (passwords, keys, tokens a request takes from the
// environment), so that no message shows them: printError, and every writer
// of a text that may quote a request, passes its text through withoutSecrets.
#ifndef QUENDA_UTIL_SECRETS_H_
#define QUENDA_UTIL_SECRETS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quenda {

/// Adds `secret` to the process's secrets; an empty text is not one. A
/// secret with %hh escapes is hidden with their hex digits in either case.
void addSecret(std::string secret);

/// The secrets shown as `shownAs` rather than "***" are now `forms` (a value
/// and its coded forms), in the place of the earlier ones shown so: a value
/// that a run takes from a reply again and again is shown by the name it goes
/// by, "${NAME}", and only its latest value is kept.
void setNamedSecret(const std::string& shownAs, const std::vector<std::string>& forms);

/// How many secrets the process has. They are only ever added, so a text
/// masked twice with the same count is masked alike.
std::size_t secretCount();

/// A number that changes whenever the secrets do (an addition, or a named
/// secret's new value): what was found of a text under one number holds for
/// the same text under the same number.
std::uint64_t secretsRevision();

/// `text` with every occurrence of a secret replaced by "***" (or what it is
/// shown as), the longest secrets first, so that one that holds another goes
/// whole.
std::string withoutSecrets(std::string_view text);

/// The same with `secrets` in the place of the process's: for a text made
/// before they become the process's.
std::string withoutSecrets(std::string_view text, std::vector<std::string> secrets);

/// Whether `text` holds one of the process's secrets.
bool holdsSecret(std::string_view text);

}  // namespace quenda

#endif  // QUENDA_UTIL_SECRETS_H_
