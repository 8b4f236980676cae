// The head of a reply: what the site answered besides the body, kept in a
// small text file beside each reply file (KEY-exp.head beside KEY-exp.txt,
// KEY-act.head beside KEY-act.txt) so that a person can read and diff it and
// quenda-report can compare it. The reply files keep their own format.
//
//   status 200
//   url http://shop.example/login?      (only when redirects were followed)
//   cut 499999                          (only when the reply went on past
//                                        the bytes its reply file holds)
//   decoded                             (only when the reply file holds the
//                                        body decoded from its
//                                        Content-Encoding)
//   Content-Type: text/html
//   Server: nginx
//
// Then the final response's header lines, "Name: value", in their order.
#ifndef QUENDA_RUNFILES_REPLY_HEAD_H_
#define QUENDA_RUNFILES_REPLY_HEAD_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenda {

constexpr std::string_view kExpectedHeadSuffix = "-exp.head";
constexpr std::string_view kActualHeadSuffix = "-act.head";

inline std::string expectedHeadFile(std::string_view key) {
  return std::string(key) + std::string(kExpectedHeadSuffix);
}
inline std::string actualHeadFile(std::string_view key) {
  return std::string(key) + std::string(kActualHeadSuffix);
}

struct ReplyHead {
  int status = 0;
  std::string finalUrl;  // empty when no redirect was followed
  /// The bytes the reply file holds when the reply went on beyond them.
  std::optional<int64_t> cutAt;
  /// The reply file holds the body decoded from its Content-Encoding.
  bool decoded = false;
  std::vector<std::pair<std::string, std::string>> headers;

  /// The value of the first header `name` (ASCII case ignored), if any.
  std::optional<std::string> header(std::string_view name) const;
};

/// The value of a header as a head file keeps it: a cookie that a reply sets
/// is a session's secret, so only its name is kept ("sid=(not kept)").
std::string keptHeaderValue(std::string_view name, std::string_view value);

/// The head file's text, its last line end included.
std::string replyHeadText(const ReplyHead& head);

/// Parses a head file's text. False with the reason for another text.
bool parseReplyHead(std::string_view text, ReplyHead& head, std::string& reason);

/// Reads the head file `path`. False with the reason ("No such file or
/// directory", a parse error) when there is no head to be had from it.
bool readReplyHeadFile(const std::string& path, ReplyHead& head, std::string& reason);

}  // namespace quenda

#endif  // QUENDA_RUNFILES_REPLY_HEAD_H_
