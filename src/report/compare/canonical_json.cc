#include "report/compare/canonical_json.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "util/json_pointer.h"

namespace quenda::report {

namespace {

// A string as JSON writes it: quoted, with the characters that need it escaped.
void appendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Keys of digits only first, by their number, so that "9" comes before "10"
// as array indexes do; then the others in order of their bytes, escaped as
// in a pointer. One order for all keys, whatever the order they came in:
// digits by number among bytes by bytes would go round ("9" < "10" < "1a" <
// "9"), and the sort would then leave the same members in other orders.
bool keyBefore(std::string_view a, std::string_view b) {
  const bool digitsA = allDigits(a), digitsB = allDigits(b);
  if (digitsA != digitsB) return digitsA;
  if (digitsA && a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

}  // namespace

// Receives the parser's events and writes a line for every scalar and every
// empty object or array, in document order; the lines are sorted at the end.
// Measuring, it only counts the lines and their bytes, for the room of the
// text to be made once and exactly: grown as it is written, the text of a
// large reply would hold up to twice its bytes, and three times them while
// it moves. Visiting, it hands each line on as it is made, and holds none.
class CanonicalBuilder {
 public:
  using json = nlohmann::json;
  enum class Mode { kMeasure, kBuild, kVisit };

  CanonicalBuilder(CanonicalJson& out, Mode mode, const CanonicalLineVisitor* visit = nullptr)
      : out_(out), mode_(mode), visit_(visit) {}

  bool null() { return scalar("null"); }
  bool boolean(bool value) { return scalar(value ? "true" : "false"); }
  bool number_integer(json::number_integer_t value) { return scalar(std::to_string(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return scalar(std::to_string(value)); }
  bool number_float(json::number_float_t, const json::string_t& text) { return scalar(text); }
  bool string(json::string_t& value) {
    beginValue();
    beginLine();
    appendJsonString(lineText(), value);
    endLine();
    return true;
  }
  bool binary(json::binary_t&) { return false; }  // no JSON text holds one
  bool start_object(std::size_t) { return startContainer(false); }
  bool end_object() { return endContainer("{}"); }
  bool start_array(std::size_t) { return startContainer(true); }
  bool end_array() { return endContainer("[]"); }
  bool key(json::string_t& key) {
    Frame& frame = frames_.back();
    pointer_.resize(frame.pointerLength);
    pointer_ += '/';
    appendPointerToken(pointer_, key);
    if (mode_ == Mode::kBuild)  // only the text built is sorted
      frame.members.push_back({pointer_.substr(frame.pointerLength + 1), out_.order_.size()});
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  bool sawContainer() const { return sawContainer_; }
  // What measuring counted.
  size_t lines() const { return lines_; }
  size_t bytes() const { return bytes_; }

  void finish() { out_.starts_.push_back(out_.text_.size()); }

  // Room for `lines` lines of `bytes` bytes in all, as measuring found.
  void reserve(size_t lines, size_t bytes) {
    out_.text_.reserve(bytes);
    out_.starts_.reserve(lines + 1);
    out_.pointerLengths_.reserve(lines);
    out_.order_.reserve(lines);
  }

 private:
  // A member of an object: its key, escaped, and where its lines begin.
  struct Member {
    std::string key;
    size_t firstLine = 0;
  };
  struct Frame {
    bool array = false;
    size_t pointerLength = 0;  // the container's own pointer
    size_t next = 0;           // the next index of an array
    bool empty = true;
    std::vector<Member> members;
  };

  // The lines of an object that ends are put in the order of its keys, each
  // member's lines as one block (a member's own members are in order
  // already, as its object ended first). Stable: the values of a key given
  // twice stay in the order written.
  void sortMembers(Frame& frame) {
    std::vector<Member>& members = frame.members;
    auto before = [](const Member& a, const Member& b) { return keyBefore(a.key, b.key); };
    if (std::is_sorted(members.begin(), members.end(), before)) return;
    std::vector<uint32_t>& order = out_.order_;
    size_t begin = members.front().firstLine, end = order.size();
    std::vector<std::pair<size_t, size_t>> blocks;  // by member, in document order
    for (size_t m = 0; m < members.size(); ++m)
      blocks.emplace_back(members[m].firstLine,
                          m + 1 < members.size() ? members[m + 1].firstLine : end);
    std::vector<size_t> sorted(members.size());
    for (size_t m = 0; m < sorted.size(); ++m) sorted[m] = m;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](size_t a, size_t b) { return before(members[a], members[b]); });
    std::vector<uint32_t> lines;
    lines.reserve(end - begin);
    for (size_t m : sorted)
      lines.insert(lines.end(), order.begin() + static_cast<std::ptrdiff_t>(blocks[m].first),
                   order.begin() + static_cast<std::ptrdiff_t>(blocks[m].second));
    std::copy(lines.begin(), lines.end(), order.begin() + static_cast<std::ptrdiff_t>(begin));
  }

  // The pointer of the value that starts now: an array's next index.
  void beginValue() {
    if (frames_.empty()) return;
    Frame& frame = frames_.back();
    frame.empty = false;
    if (frame.array) {
      pointer_.resize(frame.pointerLength);
      pointer_ += '/';
      pointer_ += std::to_string(frame.next++);
    }
  }

  // Where a line is written: the canonical text, or (measuring or visiting)
  // the line alone.
  std::string& lineText() { return mode_ == Mode::kBuild ? out_.text_ : line_; }

  void beginLine() {
    if (mode_ != Mode::kBuild) {
      line_.assign(pointer_);
      line_ += ": ";
      return;
    }
    out_.order_.push_back(static_cast<uint32_t>(out_.starts_.size()));
    out_.starts_.push_back(out_.text_.size());
    out_.pointerLengths_.push_back(static_cast<uint32_t>(pointer_.size()));
    out_.text_ += pointer_;
    out_.text_ += ": ";
  }

  void endLine() {
    if (mode_ == Mode::kMeasure) {
      ++lines_;
      bytes_ += line_.size();
    } else if (mode_ == Mode::kVisit) {
      (*visit_)(line_, pointer_.size());
    }
  }

  bool scalar(std::string_view text) {
    beginValue();
    beginLine();
    lineText() += text;
    endLine();
    return true;
  }

  bool startContainer(bool array) {
    beginValue();
    sawContainer_ = true;
    frames_.push_back({array, pointer_.size(), 0, true, {}});
    return true;
  }

  bool endContainer(std::string_view empty) {
    Frame& frame = frames_.back();
    pointer_.resize(frame.pointerLength);
    if (frame.empty) {
      beginLine();
      lineText() += empty;
      endLine();
    } else if (mode_ == Mode::kBuild && !frame.array && frame.members.size() > 1) {
      sortMembers(frame);
    }
    frames_.pop_back();
    return true;
  }

  CanonicalJson& out_;
  const Mode mode_;
  const CanonicalLineVisitor* visit_;
  size_t lines_ = 0, bytes_ = 0;  // measured
  std::string line_;              // the line made, measuring or visiting
  std::string pointer_;
  std::vector<Frame> frames_;
  bool sawContainer_ = false;
};

std::string_view CanonicalJson::line(size_t i) const {
  uint32_t n = order_[i];
  return std::string_view(text_).substr(starts_[n], starts_[n + 1] - starts_[n]);
}

std::pair<size_t, size_t> CanonicalJson::span(size_t i) const {
  uint32_t n = order_[i];
  return {starts_[n], starts_[n + 1] - starts_[n]};
}

size_t CanonicalJson::pointerLength(size_t i) const { return pointerLengths_[order_[i]]; }

std::vector<std::string> CanonicalJson::lines() const {
  std::vector<std::string> out;
  out.reserve(size());
  for (size_t i = 0; i < size(); ++i) out.emplace_back(line(i));
  return out;
}

namespace {

// Whether `bytes` are one JSON document canonicalJson takes, as `measure`
// finds it: its lines and bytes counted.
bool takes(std::string_view bytes, bool scalarsToo, CanonicalBuilder& measure) {
  // A cheap first look: most replies that are no JSON end here.
  size_t first = bytes.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  if (!scalarsToo && bytes[first] != '{' && bytes[first] != '[') return false;
  if (bytes.size() > UINT32_MAX) return false;  // pointer lengths are 32 bits
  if (!nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &measure)) return false;
  return scalarsToo || measure.sawContainer();
}

}  // namespace

std::optional<CanonicalJson> canonicalJson(std::string_view bytes, bool scalarsToo) {
  CanonicalJson out;
  CanonicalBuilder measure(out, CanonicalBuilder::Mode::kMeasure);
  if (!takes(bytes, scalarsToo, measure)) return std::nullopt;
  CanonicalBuilder builder(out, CanonicalBuilder::Mode::kBuild);
  builder.reserve(measure.lines(), measure.bytes());
  nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &builder);  // it took them above
  builder.finish();
  return out;
}

bool isCanonicalJson(std::string_view bytes, bool scalarsToo) {
  CanonicalJson none;
  CanonicalBuilder measure(none, CanonicalBuilder::Mode::kMeasure);
  return takes(bytes, scalarsToo, measure);
}

bool forEachCanonicalLine(std::string_view bytes, const CanonicalLineVisitor& visit,
                          bool scalarsToo) {
  CanonicalJson none;
  CanonicalBuilder measure(none, CanonicalBuilder::Mode::kMeasure);
  if (!takes(bytes, scalarsToo, measure)) return false;
  CanonicalBuilder visitor(none, CanonicalBuilder::Mode::kVisit, &visit);
  nlohmann::json::sax_parse(bytes.begin(), bytes.end(), &visitor);
  return true;
}

bool isJsonContentType(std::string_view contentType) {
  std::string type;
  for (char c : contentType.substr(0, contentType.find(';')))
    if (c != ' ' && c != '\t') type += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (type == "application/json") return true;
  return type.starts_with("application/") && type.ends_with("+json") &&
         type.size() > std::string_view("application/+json").size();
}

}  // namespace quenda::report
