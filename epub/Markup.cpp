// SPDX-License-Identifier: MIT
#include "epub/Markup.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "base/Text.h"

namespace quarvel::epub {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

template <size_t N>
bool OneOf(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements without content: they never stay open.
constexpr std::array<std::string_view, 18> kVoid = {"area",  "base", "basefont", "br",     "col",     "embed",
                                                    "frame", "hr",   "img",      "input",  "isindex", "keygen",
                                                    "link",  "meta", "param",    "source", "track",   "wbr"};
// What the parser ends where a P begins.
constexpr std::array<std::string_view, 8> kEndedByParagraph = {"b", "i", "u", "tt", "s", "strike", "big", "small"};
// Elements whose end the next of their kind implies.
constexpr std::array<std::string_view, 9> kImpliedEnd = {"p", "li", "dt", "dd", "tr", "td", "th", "option", "tbody"};

// An open element. Formatting opened again is opened without the
// attributes: it says all it says by its name, and an id must stay unique.
struct Open {
  std::string name;  // lower case
};

class Bounder {
 public:
  Bounder(std::string_view in, MarkupCuts& cuts) : in_(in), cuts_(cuts) { out_.reserve(in.size() + in.size() / 8); }

  std::string Run() {
    size_t i = 0;
    while (i < in_.size()) {
      const size_t lt = in_.find('<', i);
      if (lt == std::string_view::npos) {
        out_.append(in_.substr(i));
        break;
      }
      out_.append(in_.substr(i, lt - i));
      i = Markup(lt);
    }
    return std::move(out_);
  }

 private:
  // Handles what begins with "<" at `lt`; returns where the text goes on.
  size_t Markup(size_t lt) {
    const char next = lt + 1 < in_.size() ? in_[lt + 1] : '\0';
    if (next == '!' || next == '?') {
      const bool comment = in_.substr(lt, 4) == "<!--";
      const size_t end = comment ? in_.find("-->", lt + 4) : in_.find('>', lt + 2);
      const size_t stop = end == std::string_view::npos ? in_.size() : end + (comment ? 3 : 1);
      out_.append(in_.substr(lt, stop - lt));
      return stop;
    }
    if (next == '/' && lt + 2 < in_.size() && IsLetter(in_[lt + 2])) return EndTag(lt);
    if (IsLetter(next)) return StartTag(lt);
    out_ += '<';
    return lt + 1;
  }

  std::string NameAt(size_t& i) const {
    std::string name;
    while (i < in_.size() && !IsSpace(in_[i]) && in_[i] != '>' && in_[i] != '/') name += in_[i++];
    return LowerAscii(name);
  }

  size_t StartTag(size_t lt) {
    size_t i = lt + 1;
    const std::string name = NameAt(i);
    // The tag with at most kMaxAttributes attributes, each as written.
    std::string tag = "<" + std::string(in_.substr(lt + 1, i - lt - 1));
    size_t attributes = 0;
    bool selfClosing = false;
    while (i < in_.size() && in_[i] != '>') {
      if (IsSpace(in_[i])) {
        ++i;
        continue;
      }
      if (in_[i] == '/') {
        selfClosing = i + 1 < in_.size() && in_[i + 1] == '>';
        ++i;
        continue;
      }
      const size_t start = i;
      while (i < in_.size() && !IsSpace(in_[i]) && in_[i] != '=' && in_[i] != '>') ++i;
      if (i == start) ++i;  // a "=" where a name belongs
      size_t j = i;
      while (j < in_.size() && IsSpace(in_[j])) ++j;
      if (j < in_.size() && in_[j] == '=') {
        ++j;
        while (j < in_.size() && IsSpace(in_[j])) ++j;
        if (j < in_.size() && (in_[j] == '"' || in_[j] == '\'')) {
          const size_t close = in_.find(in_[j], j + 1);
          j = close == std::string_view::npos ? in_.size() : close + 1;
        } else {
          while (j < in_.size() && !IsSpace(in_[j]) && in_[j] != '>') ++j;
        }
        i = j;
      }
      if (++attributes > kMaxAttributes) {
        ++cuts_.attributes;
        continue;
      }
      tag += ' ';
      tag.append(in_.substr(start, i - start));
    }
    const size_t end = std::min(i + 1, in_.size());
    if (attributes <= kMaxAttributes)
      tag = in_.substr(lt, end - lt);
    else
      tag += selfClosing ? "/>" : ">";

    size_t stop = end;
    if (name == "script" || name == "style") stop = RawTextEnd(end, name);
    if (elements_ >= kMaxPageElements) {
      ++cuts_.elements;
      out_.append(in_.substr(end, stop - end));
      return stop;
    }
    const bool isVoid = OneOf(name, kVoid) || selfClosing;
    if (!isVoid && stack_.size() >= kMaxNesting) {
      ++cuts_.nesting;
      out_.append(in_.substr(end, stop - end));
      return stop;
    }
    ++elements_;
    // Formatting the parser ends here, to open again inside.
    std::vector<Open> carried;
    if (name == "p") carried = EndFormatting();
    if (OneOf(name, kImpliedEnd))
      if (const size_t at = FindOpen(name, true); at != kNone) PopTo(at);
    out_ += tag;
    if (!isVoid) Push({name});
    Reopen(carried);
    out_.append(in_.substr(end, stop - end));
    return stop;
  }

  size_t EndTag(size_t lt) {
    size_t i = lt + 2;
    const std::string name = NameAt(i);
    const size_t gt = in_.find('>', i);
    const size_t end = gt == std::string_view::npos ? in_.size() : gt + 1;
    if (elements_ >= kMaxPageElements) {
      ++cuts_.elements;
      return end;
    }
    out_.append(in_.substr(lt, end - lt));
    const size_t at = FindOpen(name, false);
    if (at == kNone) return end;
    std::vector<Open> above = PopTo(at);
    if (name == "p") {
      std::vector<Open> carried;
      Keep(above, carried);
      Reopen(carried);
    }
    return end;
  }

  // Where the content of SCRIPT or STYLE that begins at `from` ends: at its
  // end tag, which the caller handles next.
  size_t RawTextEnd(size_t from, const std::string& name) const {
    const std::string close = "</" + name;
    for (size_t at = in_.find("</", from); at != std::string_view::npos; at = in_.find("</", at + 2))
      if (LowerAscii(std::string(in_.substr(at, close.size()))) == close) return at;
    return in_.size();
  }

  static constexpr size_t kNone = static_cast<size_t>(-1);

  // The innermost open element `name`; kNone when there is none. When its
  // end is `implied` by a new one (td and th, dt and dd standing for each
  // other), only one reached from the top through other such elements, as
  // the parser ends them.
  size_t FindOpen(const std::string& name, bool implied) const {
    const auto same = [&](const std::string& open) {
      if (open == name) return true;
      if (!implied) return false;
      return (name == "td" || name == "th")   ? (open == "td" || open == "th")
             : (name == "dt" || name == "dd") ? (open == "dt" || open == "dd")
                                              : false;
    };
    // Only an open element is looked for: a run of stray end tags costs no
    // search each.
    if (!implied) {
      const auto it = open_.find(name);
      if (it == open_.end() || it->second == 0) return kNone;
    }
    for (size_t k = stack_.size(); k-- > 0;) {
      if (same(stack_[k].name)) return k;
      if (implied && !OneOf(std::string_view(stack_[k].name), kImpliedEnd)) return kNone;
    }
    return kNone;
  }

  void Push(Open o) {
    ++open_[o.name];
    stack_.push_back(std::move(o));
  }

  // Pops the elements from `from` up; returns them.
  std::vector<Open> Cut(size_t from) {
    for (size_t k = from; k < stack_.size(); ++k) --open_[stack_[k].name];
    std::vector<Open> cut(std::make_move_iterator(stack_.begin() + static_cast<ptrdiff_t>(from)),
                          std::make_move_iterator(stack_.end()));
    stack_.resize(from);
    return cut;
  }

  // Pops the element at `at` and all above it; returns those above it.
  std::vector<Open> PopTo(size_t at) {
    std::vector<Open> above = Cut(at + 1);
    Cut(at);
    return above;
  }

  // Pops the formatting the parser ends where a P begins: the run of such
  // elements at the top.
  std::vector<Open> EndFormatting() {
    size_t at = stack_.size();
    while (at > 0 && OneOf(std::string_view(stack_[at - 1].name), kEndedByParagraph)) --at;
    return Cut(at);
  }

  // Adds the formatting among `ended` to `carried`.
  static void Keep(std::vector<Open>& ended, std::vector<Open>& carried) {
    for (Open& o : ended)
      if (OneOf(std::string_view(o.name), kEndedByParagraph)) carried.push_back(std::move(o));
  }

  void Reopen(std::vector<Open>& carried) {
    size_t n = 0;
    for (Open& o : carried) {
      if (n++ >= kMaxReopened || elements_ >= kMaxPageElements || stack_.size() >= kMaxNesting) break;
      ++elements_;
      out_ += "<" + o.name + ">";
      Push(std::move(o));
    }
  }

  std::string_view in_;
  MarkupCuts& cuts_;
  std::string out_;
  std::vector<Open> stack_;                       // as the parser will have it
  std::unordered_map<std::string, size_t> open_;  // name -> how often it is in stack_
  size_t elements_ = 0;
};

}  // namespace

std::string BoundMarkup(std::string_view html, MarkupCuts& cuts) { return Bounder(html, cuts).Run(); }

}  // namespace quarvel::epub
