// SPDX-License-Identifier: MIT
#include "book/Markup.h"

#include <libxml/HTMLparser.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "base/Text.h"

namespace quarvel::book {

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

// Blocks whose first line break is not content: the parser keeps it.
constexpr std::array<std::string_view, 3> kDropsFirstNewline = {"pre", "listing", "xmp"};
// Elements the parser keeps once, whatever the page repeats.
constexpr std::array<std::string_view, 3> kOnce = {"html", "head", "body"};

// How far an end tag reaches down the open elements: it closes none that
// ranks above it (the parser's own ranking), so a stray </b> cannot end a
// DIV or a table cell.
int EndRank(std::string_view name) {
  static constexpr std::pair<std::string_view, int> kRanks[] = {
      {"div", 150},   {"td", 160},    {"th", 160},   {"tr", 170},   {"thead", 180}, {"tbody", 180},
      {"tfoot", 180}, {"table", 190}, {"head", 200}, {"body", 200}, {"html", 220}};
  for (const auto& [n, rank] : kRanks)
    if (n == name) return rank;
  return 100;
}

// The named character references HTML reads without their ";" (those of
// Latin-1 and the markup characters, as the parser's entity table has them),
// and the capitals HTML also reads, each as the name the parser knows.
const std::unordered_map<std::string, std::string>& LegacyEntities() {
  static const auto* names = [] {
    auto* m = new std::unordered_map<std::string, std::string>;
    for (unsigned v = 0; v < 256; ++v)
      if (const htmlEntityDesc* e = htmlEntityValueLookup(v)) m->emplace(e->name, e->name);
    for (const char* capital : {"AMP", "COPY", "GT", "LT", "QUOT", "REG"}) m->emplace(capital, LowerAscii(capital));
    return m;
  }();
  return *names;
}
// The longest of them.
constexpr size_t kMaxLegacyEntity = 6;

bool IsAlnum(char c) { return IsLetter(c) || (c >= '0' && c <= '9'); }

// An open element. Formatting opened again is opened without the
// attributes: it says all it says by its name, and an id must stay unique.
struct Open {
  std::string name;  // lower case
};

class Bounder {
 public:
  Bounder(std::string_view in, MarkupCuts& cuts, size_t maxElements)
      : in_(in), cuts_(cuts), maxElements_(std::min(maxElements, kMaxPageElements)) {
    out_.reserve(in.size() + in.size() / 8);
  }

  std::string Run() {
    size_t i = 0;
    while (i < in_.size()) {
      const size_t lt = in_.find('<', i);
      if (lt == std::string_view::npos) {
        AppendText(in_.substr(i), false);
        break;
      }
      AppendText(in_.substr(i, lt - i), false);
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
    const bool endTag = next == '/' && lt + 2 < in_.size() && IsLetter(in_[lt + 2]);
    if (elements_ >= maxElements_ && (endTag || IsLetter(next))) return Skip(lt, endTag);
    if (endTag) return EndTag(lt);
    if (IsLetter(next)) return StartTag(lt);
    out_ += '<';
    return lt + 1;
  }

  // Appends `text` (outside markup, or a tag when `inTag`) with each named
  // reference HTML reads without its ";" given one, so that the parser,
  // which reads a reference only with it, shows it as browsers do: "&eacute"
  // is "é", "&notit" is "¬it". In a tag, as in HTML's attribute values, only
  // a whole name that no "=" follows ("?a=1&copy=2" is an address).
  void AppendText(std::string_view text, bool inTag) {
    for (size_t at = 0;;) {
      const size_t amp = text.find('&', at);
      if (amp == std::string_view::npos) {
        out_.append(text.substr(at));
        return;
      }
      out_.append(text.substr(at, amp + 1 - at));
      at = amp + 1;
      size_t end = at;
      while (end < text.size() && end - at <= kMaxLegacyEntity && IsAlnum(text[end])) ++end;
      const std::string_view run = text.substr(at, end - at);  // the name, or enough of it
      if (run.empty()) continue;
      const auto& legacy = LegacyEntities();
      if (end < text.size() && text[end] == ';') {
        // The capitals with their ";" are references all the same.
        if (const auto it = legacy.find(std::string(run)); it != legacy.end() && it->first != it->second) {
          out_ += it->second;
          at = end;
        }
        continue;
      }
      for (size_t n = std::min(run.size(), kMaxLegacyEntity); n >= 2; --n) {
        const auto it = legacy.find(std::string(run.substr(0, n)));
        if (it == legacy.end()) continue;
        if (!inTag || (n == run.size() && (end == text.size() || text[end] != '='))) {
          out_ += it->second;
          out_ += ';';
          at += n;
        }
        break;
      }
    }
  }

  // Appends `text` as text: what would be markup escaped.
  void AppendEscaped(std::string_view text) { AppendMarkupEscaped(out_, text); }

  // Where the tag that begins at `lt` ends (past its ">"), its quoted
  // values skipped as the attribute loop skips them.
  size_t TagEnd(size_t lt) const {
    size_t i = lt + 1;
    while (i < in_.size() && in_[i] != '>') {
      if (in_[i] == '=') {
        size_t j = i + 1;
        while (j < in_.size() && IsSpace(in_[j])) ++j;
        if (j < in_.size() && (in_[j] == '"' || in_[j] == '\'')) {
          const size_t close = in_.find(in_[j], j + 1);
          i = close == std::string_view::npos ? in_.size() : close + 1;
          continue;
        }
      }
      ++i;
    }
    return std::min(i + 1, in_.size());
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
    size_t end = std::min(i + 1, in_.size());
    if (attributes <= kMaxAttributes)
      tag = in_.substr(lt, end - lt);
    else
      tag += selfClosing ? "/>" : ">";

    size_t stop = end;
    if (name == "script" || name == "style" || name == "xmp") stop = RawTextEnd(end, name);
    if (name == "plaintext") stop = in_.size();
    const bool isVoid = OneOf(name, kVoid) || selfClosing;
    if (OneOf(name, kOnce) && IsOpen(name)) {
      out_ += tag;  // the parser adds its attributes to the first
      return end;
    }
    if (!isVoid && stack_.size() >= kMaxNesting) {
      ++cuts_.nesting;
      Content(name, end, stop);
      return stop;
    }
    ++elements_;
    // Formatting the parser ends here, to open again inside.
    std::vector<Open> carried;
    if (name == "p") carried = EndFormatting();
    if (OneOf(name, kImpliedEnd))
      if (const size_t at = FindOpen(name, true); at != kNone) PopTo(at);
    AppendText(tag, true);
    if (!isVoid) Push({name});
    Reopen(carried);
    if (OneOf(name, kDropsFirstNewline) && !isVoid) {
      if (in_.substr(end, 2) == "\r\n")
        end += 2;
      else if (end < in_.size() && in_[end] == '\n')
        ++end;
      if (stop < end) stop = end;
    }
    Content(name, end, stop);
    return stop;
  }

  // Appends the content of a raw text element (`from` .. `to`): SCRIPT
  // and STYLE as written, XMP and PLAINTEXT as text.
  void Content(const std::string& name, size_t from, size_t to) {
    if (from >= to) return;
    if (name == "xmp" || name == "plaintext")
      AppendEscaped(in_.substr(from, to - from));
    else
      out_.append(in_.substr(from, to - from));
  }

  // A tag beyond kMaxPageElements, at `lt`: left out, and the content of
  // SCRIPT and STYLE with it, which is no text. Only the names of the raw
  // text elements are read: the rest of a page of a million tags costs
  // little more than its text.
  size_t Skip(size_t lt, bool endTag) {
    ++cuts_.elements;
    if (endTag) {
      const size_t gt = in_.find('>', lt);
      return gt == std::string_view::npos ? in_.size() : gt + 1;
    }
    std::string name;
    for (const std::string_view raw : {"script", "style", "xmp"}) {
      const std::string_view at = in_.substr(lt + 1, raw.size() + 1);
      if (at.size() > raw.size() && !IsLetter(at.back()) && LowerAscii(at.substr(0, raw.size())) == raw) name = raw;
    }
    return Capped(name, TagEnd(lt));
  }

  size_t Capped(const std::string& name, size_t end) {
    if (name == "script" || name == "style") return RawTextEnd(end, name);
    if (name == "xmp") {
      const size_t stop = RawTextEnd(end, name);
      AppendEscaped(in_.substr(end, stop - end));
      return stop;
    }
    return end;
  }

  size_t EndTag(size_t lt) {
    size_t i = lt + 2;
    const std::string name = NameAt(i);
    const size_t gt = in_.find('>', i);
    const size_t end = gt == std::string_view::npos ? in_.size() : gt + 1;
    if (elements_ >= maxElements_) {
      ++cuts_.elements;
      return end;
    }
    const size_t at = FindOpen(name, false);
    // An end tag that ends nothing is left out: the parser would do the
    // same, but at a cost per tag that makes a page of a million of them
    // take seconds. The head's, the body's and the page's own go to the
    // parser, which knows them best, as does the one of a P the parser may
    // have opened around text before the body.
    if (at == kNone && !OneOf(name, kOnce) && !(name == "p" && !IsOpen("body"))) return end;
    out_.append(in_.substr(lt, end - lt));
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
    if (!implied && !IsOpen(name)) return kNone;
    const int rank = EndRank(name);
    for (size_t k = stack_.size(); k-- > 0;) {
      if (same(stack_[k].name)) return k;
      if (implied && !OneOf(std::string_view(stack_[k].name), kImpliedEnd)) return kNone;
      if (!implied && EndRank(stack_[k].name) > rank) return kNone;
    }
    return kNone;
  }

  bool IsOpen(const std::string& name) const {
    const auto it = open_.find(name);
    return it != open_.end() && it->second > 0;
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
      if (n++ >= kMaxReopened || elements_ >= maxElements_ || stack_.size() >= kMaxNesting) break;
      ++elements_;
      out_ += "<" + o.name + ">";
      Push(std::move(o));
    }
  }

  std::string_view in_;
  MarkupCuts& cuts_;
  const size_t maxElements_;
  std::string out_;
  std::vector<Open> stack_;                       // as the parser will have it
  std::unordered_map<std::string, size_t> open_;  // name -> how often it is in stack_
  size_t elements_ = 0;
};

}  // namespace

std::string BoundMarkup(std::string_view html, MarkupCuts& cuts, size_t maxElements) {
  return Bounder(html, cuts, maxElements).Run();
}

}  // namespace quarvel::book
