// The lines of one side of a comparison as views into its texts, each held
// as where it stands in one of them: eight bytes a line where a view takes
// sixteen, which for a reply of hundreds of thousands of short lines is
// most of what its lines cost beside its text. Header only.
#ifndef QUENDA_REPORT_COMPARE_LINE_VIEWS_H_
#define QUENDA_REPORT_COMPARE_LINE_VIEWS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quenda::report {

class LineViews {
 public:
  LineViews() = default;
  /// Lines that are views into `text` or into `other`, which must stay where
  /// they are while the lines are used.
  explicit LineViews(std::string_view text, std::string_view other = {})
      : texts_{text, other} {}

  /// Adds `line`, a view into one of the texts. A text past 4 GiB, where an
  /// offset would not fit, makes every line a view of its own.
  void push_back(std::string_view line) {
    if (!views_.empty() || !fits(line)) {
      widen();
      views_.push_back(line);
      return;
    }
    bool inOther = !texts_[1].empty() && line.data() >= texts_[1].data() &&
                   line.data() <= texts_[1].data() + texts_[1].size();
    if (inOther && !anyOther_) {
      inOther_.assign(spans_.size(), false);
      anyOther_ = true;
    }
    if (anyOther_) inOther_.push_back(inOther);
    const char* base = texts_[inOther ? 1 : 0].data();
    spans_.push_back({static_cast<uint32_t>(line.data() - base), static_cast<uint32_t>(line.size())});
  }
  void reserve(size_t n) { spans_.reserve(n); }

  size_t size() const { return views_.empty() ? spans_.size() : views_.size(); }
  bool empty() const { return size() == 0; }
  std::string_view operator[](size_t i) const {
    if (!views_.empty()) return views_[i];
    const char* base = texts_[anyOther_ && inOther_[i] ? 1 : 0].data();
    return std::string_view(base + spans_[i].at, spans_[i].size);
  }

  class const_iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    const_iterator(const LineViews* lines, size_t i) : lines_(lines), i_(i) {}
    std::string_view operator*() const { return (*lines_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    const LineViews* lines_;
    size_t i_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  friend bool operator==(const LineViews& a, const LineViews& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) return false;
    return true;
  }

 private:
  struct Span {
    uint32_t at, size;
  };

  bool fits(std::string_view line) const {
    for (std::string_view text : texts_)
      if (!text.empty() && line.data() >= text.data() && line.data() <= text.data() + text.size())
        return text.size() <= UINT32_MAX;
    return texts_[0].empty() && texts_[1].empty() && line.empty();
  }
  // Every line so far as a view of its own.
  void widen() {
    if (!views_.empty() || spans_.empty()) return;
    std::vector<std::string_view> views;
    views.reserve(spans_.size() + 1);
    for (size_t i = 0; i < spans_.size(); ++i) views.push_back((*this)[i]);
    views_ = std::move(views);
    spans_ = {};
    inOther_ = {};
    anyOther_ = false;
  }

  std::string_view texts_[2];
  std::vector<Span> spans_;
  std::vector<bool> inOther_;  // per line, once some line is in the other text
  bool anyOther_ = false;
  std::vector<std::string_view> views_;  // instead of spans_, past 4 GiB
};

}  // namespace quenda::report

#endif  // QUENDA_REPORT_COMPARE_LINE_VIEWS_H_
