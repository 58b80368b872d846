// SPDX-License-Identifier: MIT
#include "thumbnailer/Cover.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarvel::thumbnailer {

namespace {

// Qt's reader for a media type the cover rule gives.
const char* ReaderFormat(const std::string& mediaType) {
  if (mediaType == "image/png") return "png";
  if (mediaType == "image/gif") return "gif";
  if (mediaType == "image/jpeg") return "jpeg";
  return nullptr;
}

// --- The drawn cover ---------------------------------------------------------------
// Every length is a share of the cover's height, so that the design is the
// same at any size.

constexpr double kWidthShare = 0.75;
constexpr double kSpine = 0.05;      // the spine band at the left
constexpr double kLabelSide = 0.05;  // cloth left and right of the label
constexpr double kLabelTop = 0.10;
constexpr double kLabelBottom = 0.64;
constexpr double kLabelPadding = 0.03;  // inside the label's frame line
constexpr double kFrameInset = 0.016;   // the label's frame line, from its edge
constexpr double kAuthorTop = 0.68;
constexpr double kAuthorBottom = 0.86;
constexpr double kRuleY = 0.90;  // two thin rules near the foot
constexpr double kRuleGap = 0.022;

constexpr double kTitleLargest = 0.125;  // font sizes, as shares of the height
constexpr double kTitleSmallest = 0.07;
constexpr int kTitleMaxLines = 6;
constexpr double kAuthorLargest = 0.085;
constexpr double kAuthorSmallest = 0.065;
constexpr int kAuthorMaxLines = 2;
constexpr int kSmallestPixels = 6;  // below this no text is read anyway

// Calm cloth colours; a title always picks the same one.
constexpr QRgb kCloths[] = {0x41607A, 0x4F6F52, 0x7A3E48, 0x6B5B4B, 0x3F5F62, 0x5A4E6E};
constexpr QRgb kPaper = 0xF3EEDF;
constexpr QRgb kInk = 0x2A2A2A;

const char kSerif[] = "DejaVu Serif";
const char kSans[] = "DejaVu Sans";

uint32_t Fnv1a(std::string_view s) {
  uint32_t h = 2166136261u;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// Text laid out in lines of one font.
struct TextBlock {
  QFont font;
  QStringList lines;
  qreal lineHeight = 0;
  qreal Height() const { return lineHeight * lines.size(); }
};

// `text` laid out in lines of `width` at `font`'s size; where each line
// starts.
QList<int> LineStarts(const QString& text, const QFont& font, qreal width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QList<int> starts;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    starts.push_back(line.textStart());
  }
  layout.endLayout();
  return starts;
}

// `text` wrapped into `width` at the largest pixel size from `largest` down
// to `smallest` whose lines fit `height` and `maxLines`; at the smallest
// size, what does not fit is cut short with an ellipsis. At least one line.
// Lays the text out at most about log2(largest - smallest) + 2 times: a
// smaller font never needs more lines (each line holds at least what it held)
// while it fits at least as many, so the sizes that fit are the ones below
// some size, which halving the range finds.
TextBlock FitText(const QString& text, QFont font, int largest, int smallest, qreal width, qreal height, int maxLines) {
  smallest = std::max(smallest, kSmallestPixels);
  largest = std::max(largest, smallest);
  struct Layout {
    int px = 0;
    QList<int> starts;
    qreal lineHeight = 0;
    int fits = 0;  // lines that fit the height
    bool Fits() const { return starts.size() <= fits; }
  };
  const auto layOut = [&](int px) {
    font.setPixelSize(px);
    Layout layout;
    layout.px = px;
    layout.starts = LineStarts(text, font, width);
    layout.lineHeight = QFontMetricsF(font).lineSpacing();
    layout.fits = std::clamp(static_cast<int>(height / layout.lineHeight), 1, maxLines);
    return layout;
  };

  std::optional<Layout> chosen = layOut(largest);
  if (!chosen->Fits()) {
    // The largest size in [smallest, largest) that fits, if any.
    chosen.reset();
    for (int low = smallest, high = largest - 1; low <= high;) {
      const int middle = low + (high - low) / 2;
      Layout layout = layOut(middle);
      if (layout.Fits()) {
        chosen = std::move(layout);
        low = middle + 1;
      } else {
        high = middle - 1;
      }
    }
    if (!chosen) chosen = layOut(smallest);
  }

  font.setPixelSize(chosen->px);
  const QFontMetricsF metrics(font);
  TextBlock block;
  block.font = font;
  block.lineHeight = chosen->lineHeight;
  const QList<int>& starts = chosen->starts;
  const int kept = std::min<int>(static_cast<int>(starts.size()), chosen->fits);
  for (int i = 0; i < kept; ++i) {
    const int end = i + 1 < starts.size() ? starts[i + 1] : static_cast<int>(text.size());
    block.lines.push_back(text.mid(starts[i], end - starts[i]).trimmed());
  }
  if (kept < starts.size())
    block.lines.back() = metrics.elidedText(text.mid(starts[kept - 1]).trimmed(), Qt::ElideRight, width);
  return block;
}

// Draws the block's lines centred across [left, left + width], from `top`.
void DrawBlock(QPainter& painter, const TextBlock& block, qreal left, qreal width, qreal top) {
  painter.setFont(block.font);
  const QFontMetricsF metrics(block.font);
  for (const QString& line : block.lines) {
    const qreal advance = metrics.horizontalAdvance(line);
    painter.drawText(QPointF(left + (width - advance) / 2, top + metrics.ascent()), line);
    top += block.lineHeight;
  }
}

}  // namespace

QString CutShort(const QString& text, qsizetype most) {
  if (text.size() <= most) return text;
  most = std::max<qsizetype>(most, 0);
  qsizetype cut = most;
  // Between grapheme clusters: a letter keeps its accents. The finder reads
  // only up to the cut and the unit after it, so a cluster of any length
  // costs no more; a cluster that begins at the start and runs past the cut
  // is cut between code points.
  QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text.constData(), most + 1);
  clusters.setPosition(most);
  if (!clusters.isAtBoundary()) {
    const qsizetype before = clusters.toPreviousBoundary();
    if (before > 0) {
      cut = before;
    } else if (cut > 0 && text[cut - 1].isHighSurrogate()) {
      --cut;
    }
  }
  QString shortened = text.left(cut);
  while (!shortened.isEmpty() && shortened.back().isSpace()) shortened.chop(1);
  return shortened + QChar(0x2026);
}

QImage ScaledPicture(const book::PictureContent& picture, int size) {
  const char* format = ReaderFormat(picture.mediaType);
  if (!format || size < 1) return {};
  QByteArray bytes = QByteArray::fromRawData(picture.bytes.data(), static_cast<qsizetype>(picture.bytes.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  reader.setDecideFormatFromContent(false);
  // The size a picture claims is read from its header alone.
  const QSize full = reader.size();
  if (full.isEmpty() || static_cast<qint64>(full.width()) * full.height() > kMaxPicturePixels) return {};
  const double scale = static_cast<double>(size) / std::max(full.width(), full.height());
  const QSize target(std::max(1, static_cast<int>(std::lround(full.width() * scale))),
                     std::max(1, static_cast<int>(std::lround(full.height() * scale))));
  // A JPEG decodes straight at a fraction of its size, much faster.
  if (reader.supportsOption(QImageIOHandler::ScaledSize)) reader.setScaledSize(target);
  QImage image = reader.read();
  if (image.isNull()) return {};
  if (image.size() != target) image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return image;
}

QImage DrawnCover(const std::string& title, const std::string& author, int size) {
  const qreal h = size;
  const int width = std::max(1, static_cast<int>(std::lround(h * kWidthShare)));
  const qreal w = width;
  QImage image(width, size, QImage::Format_RGB32);
  const QColor cloth(kCloths[Fnv1a(title) % std::size(kCloths)]);
  const QColor paper(kPaper);
  image.fill(cloth);

  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const qreal hairline = std::max<qreal>(1, h / 256);

  // The spine, darker, with a lighter hinge line beside it.
  const qreal spine = h * kSpine;
  painter.fillRect(QRectF(0, 0, spine, h), cloth.darker(130));
  painter.fillRect(QRectF(spine, 0, hairline, h), cloth.lighter(125));

  // The label, with a frame line in the cloth's colour.
  const QRectF label(spine + h * kLabelSide, h * kLabelTop, w - spine - 2 * h * kLabelSide,
                     h * (kLabelBottom - kLabelTop));
  painter.fillRect(label, paper);
  const qreal inset = h * kFrameInset;
  painter.setPen(QPen(cloth, hairline));
  painter.drawRect(label.adjusted(inset, inset, -inset, -inset));

  const QRectF text = label.adjusted(inset + h * kLabelPadding, inset + h * kLabelPadding, -inset - h * kLabelPadding,
                                     -inset - h * kLabelPadding);
  QFont serif(QString::fromLatin1(kSerif));
  serif.setBold(true);
  const TextBlock titleBlock = FitText(
      CutShort(QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())).simplified(), kMostDrawnUnits),
      serif, static_cast<int>(h * kTitleLargest), static_cast<int>(h * kTitleSmallest), text.width(), text.height(),
      kTitleMaxLines);
  painter.setPen(QColor(kInk));
  DrawBlock(painter, titleBlock, text.left(), text.width(), text.top() + (text.height() - titleBlock.Height()) / 2);

  const QString authorText =
      CutShort(QString::fromUtf8(author.data(), static_cast<qsizetype>(author.size())).simplified(), kMostDrawnUnits);
  if (!authorText.isEmpty()) {
    const qreal top = h * kAuthorTop;
    const qreal height = h * (kAuthorBottom - kAuthorTop);
    const TextBlock authorBlock =
        FitText(authorText, QFont(QString::fromLatin1(kSans)), static_cast<int>(h * kAuthorLargest),
                static_cast<int>(h * kAuthorSmallest), label.width(), height, kAuthorMaxLines);
    painter.setPen(paper);
    DrawBlock(painter, authorBlock, label.left(), label.width(), top + (height - authorBlock.Height()) / 2);
  }

  // Two thin rules near the foot, as pressed into the cloth.
  const QColor pressed = cloth.lighter(130);
  for (const qreal y : {h * kRuleY, h * (kRuleY + kRuleGap)})
    painter.fillRect(QRectF(label.left(), y, label.width(), hairline), pressed);
  painter.end();
  return image;
}

std::string PngBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  if (!writer.write(image)) return {};
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace quarvel::thumbnailer
