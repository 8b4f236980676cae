/*
 * Splits results lines into key and actual line, although both may hold the mark. readResults
 * passes parseResultsLine to the line reader as a callback; that asks KnownKeys for the longest
 * fitting key and falls back on the first mark. KnownKeys finds candidates by prefix hash and
 * confirms them by comparing bytes.
 */
#include "runfiles/results_file.h"

#include "runfiles/line_reader.h"
#include "util/text.h"

namespace quenda {
namespace {

// A polynomial hash of a byte prefix modulo the Mersenne prime 2^61 - 1,
// which lets every prefix of a line be hashed in one pass over it.
constexpr uint64_t kModulus = (uint64_t{1} << 61) - 1;
constexpr uint64_t kBase = 1'000'003;
__extension__ typedef unsigned __int128 Wide;

uint64_t extend(uint64_t hash, char c) {
  // A hash below 2^61 times the base needs more than 64 bits.
  Wide product = static_cast<Wide>(hash) * kBase;
  // 2^61 leaves remainder 1, so the high bits can be added to the low ones instead of dividing.
  uint64_t value = static_cast<uint64_t>(product & kModulus) + static_cast<uint64_t>(product >> 61);
  value = (value & kModulus) + (value >> 61);
  // The 1 makes zero bytes count: without it, "" and a single zero byte would both hash to 0.
  value += static_cast<unsigned char>(c) + 1;
  return value >= kModulus ? value - kModulus : value;
}

uint64_t hashOf(std::string_view text) {
  uint64_t hash = 0;
  for (char c : text) hash = extend(hash, c);
  return hash;
}

}  // namespace

// Equal or colliding keys each keep an entry, hence the multimap.
KnownKeys::KnownKeys(const std::vector<std::string>& keys) : keys_(keys) {
  byHash_.reserve(keys_.size());
  for (size_t i = 0; i < keys_.size(); ++i) byHash_.emplace(hashOf(keys_[i]), i);
}

size_t KnownKeys::longestKeyBeforeMark(std::string_view line) const {
  if (keys_.empty()) return std::string_view::npos;
  // The hash of the prefix before every mark, from left to right.
  std::vector<std::pair<size_t, uint64_t>> candidates;
  // Both carry over from mark to mark. In "a,  Failed,b,  Failed,c" the marks are at 1 and 12, so
  // the second step hashes only bytes 1 to 11.
  uint64_t hash = 0;
  size_t hashed = 0;
  // Searching on from at + 1 also finds marks that share a comma: ",  Failed,  Failed," has them
  // at 0 and 9.
  for (size_t at = line.find(kFailedMark); at != std::string_view::npos;
       at = line.find(kFailedMark, at + 1)) {
    for (; hashed < at; ++hashed) hash = extend(hash, line[hashed]);
    candidates.emplace_back(at, hash);
  }
  // The longest first: the first prefix that really is a key wins.
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    // Equal hashes do not prove equal texts, so the prefix itself is compared as well.
    auto [begin, end] = byHash_.equal_range(it->second);
    for (auto match = begin; match != end; ++match)
      if (line.substr(0, it->first) == keys_[match->second]) return it->first;
  }
  return std::string_view::npos;
}

bool parseResultsLine(std::string_view line, const KnownKeys& knownKeys, ResultsEntry& entry,
                      std::string& reason) {
  size_t keyLength = knownKeys.longestKeyBeforeMark(line);
  // With no known keys, "odd,  Failed,dir/t.txtlogin,  Failed,x" gives the key "odd".
  if (keyLength == std::string_view::npos) keyLength = line.find(kFailedMark);
  if (keyLength == std::string_view::npos) {
    reason = "no \",  Failed,\" after the test name";
    return false;
  }
  entry.key.assign(line.substr(0, keyLength));
  entry.actualLine.assign(line.substr(keyLength + kFailedMark.size()));
  return true;
}

std::vector<ResultsEntry> readResults(std::string_view text, const std::string& fileName,
                                      const KnownKeys& knownKeys,
                                      std::vector<std::string>& problems) {
  return readRunFileLines<ResultsEntry>(
      text, fileName, problems,
      [&](std::string_view line, ResultsEntry& entry, std::string& reason) {
        return parseResultsLine(line, knownKeys, entry, reason);
      });
}

}  // namespace quenda
