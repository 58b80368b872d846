// SPDX-License-Identifier: MIT
// The EPUB writer: a publication serialized. Pages are written one at a time,
// in reading order, so that only one parsed page is in memory at any moment,
// and each is kept only compressed; a second thread reads the next page and
// compresses the last while a page is written.

#include "epub/Convert.h"

#include <filesystem>
#include <future>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/Text.h"
#include "book/Accessibility.h"
#include "book/Styles.h"
#include "epub/Output.h"
#include "epub/Package.h"
#include "epub/PublicationState.h"
#include "epub/Zip.h"

namespace quarvel::epub {

namespace {

constexpr char kXhtmlType[] = "application/xhtml+xml";

// Writes the publication into the bytes of an EPUB file.
class Writer {
 public:
  explicit Writer(detail::PublicationState& state) : state_(state) {}

  // Expects the caller to hold the state's lock.
  std::string Build() {
    const std::vector<SpineItem>& spine = state_.Spine();
    const Metadata meta = state_.Meta();
    const std::string dir = kPackageDirectory;
    book::Book& book = state_.TheBook();
    // A second thread reads and parses the next chapter, and compresses the
    // last one written, while this one writes a chapter; each chapter's
    // bytes come out the same whichever thread made them.
    std::vector<ZipMember> pages;
    std::future<std::shared_ptr<const book::Chapter>> next;
    std::future<std::vector<ZipMember>> packed;
    const auto take = [&] {
      for (ZipMember& member : packed.get()) pages.push_back(std::move(member));
    };
    const auto read = [&](size_t i) {
      next = std::async(std::launch::async, [&book, i] { return book.ReadChapter(i); });
    };
    read(0);
    for (size_t i = 0; i < spine.size(); ++i) {
      const std::shared_ptr<const book::Chapter> chapter = next.get();
      if (i + 1 < spine.size()) read(i + 1);
      std::vector<std::string> parts = state_.Render(*chapter, styles_, true, &access_);
      std::vector<std::string> names;
      for (size_t k = 0; k < parts.size(); ++k) names.push_back(dir + kTextDirectory + state_.PartFile(i, k));
      if (packed.valid()) take();
      packed = std::async(std::launch::async, [this, names = std::move(names), parts = std::move(parts)]() mutable {
        std::vector<ZipMember> members;
        for (size_t k = 0; k < parts.size(); ++k) members.push_back(deflater_.Member(std::move(names[k]), parts[k]));
        return members;
      });
    }
    if (packed.valid()) take();

    const std::optional<CoverImage> cover = state_.Cover();
    std::vector<ManifestItem> manifest = {
        {"nav", kNavFile, kXhtmlType, "nav"},
        {"ncx", kNcxFile, "application/x-dtbncx+xml", ""},
        {"css", kStyleFile, "text/css", ""},
    };
    std::vector<SpineRef> spineIds;
    for (const SpineItem& page : spine)
      for (const std::string& file : state_.PartFiles(page.chapter)) {
        spineIds.push_back({"p-" + file.substr(0, file.size() - 6), book.Chapters()[page.chapter].linear});
        manifest.push_back({spineIds.back().idref, kTextDirectory + file, kXhtmlType, ""});
      }
    result_.pages = spineIds.size();
    // A picture a link leads to is shown by a page of its own, which only
    // that link reaches.
    for (book::PictureId picture : state_.LinkedPictures()) {
      const std::string file = state_.PicturePage(picture);
      spineIds.push_back({"p-" + file.substr(0, file.size() - 6), false});
      manifest.push_back({spineIds.back().idref, kTextDirectory + file, kXhtmlType, ""});
      const std::string image = state_.NamePicture(picture);
      pages.push_back(deflater_.Member(dir + kTextDirectory + file,
                                       PictureDocument(meta.language, image, "../" + (kImageDirectory + image))));
    }
    std::string coverId;
    const std::vector<PublicationImage> images = state_.NamedImages();
    for (const PublicationImage& image : images) {
      const std::string id = "img-" + image.file;
      const bool isCover = cover && cover->picture == image.picture;
      if (isCover) coverId = id;
      manifest.push_back({id, kImageDirectory + image.file, image.mediaType, isCover ? "cover-image" : ""});
    }
    result_.images = images.size();
    const std::vector<NavEntry> toc = state_.TableOfContents();

    std::vector<ZipMember> members;
    members.push_back(StoredMember("mimetype", "application/epub+zip"));
    members.push_back(deflater_.Member("META-INF/container.xml", ContainerDocument()));
    // What the metadata claims for readers who do not read by sight is
    // summed over every page written.
    Metadata packageMeta = meta;
    packageMeta.accessibility = book::AccessibilityMetadata(access_);
    members.push_back(deflater_.Member(dir + kPackageFile, PackageDocument(packageMeta, manifest, spineIds, coverId)));
    members.push_back(deflater_.Member(dir + kNavFile, NavDocument(meta, toc, state_.Landmarks())));
    members.push_back(deflater_.Member(dir + kNcxFile, NcxDocument(meta, toc)));
    members.push_back(deflater_.Member(dir + kStyleFile, styles_.Css()));
    for (ZipMember& page : pages) members.push_back(std::move(page));
    // Pictures are compressed already.
    for (const PublicationImage& image : images)
      members.push_back(StoredMember(dir + kImageDirectory + image.file, book.PictureBytes(image.picture)));
    return BuildZip(members, ToDosTime(state_.Modified()));
  }

  ConvertResult Result() const { return result_; }

 private:
  detail::PublicationState& state_;
  book::StyleSheet styles_;
  book::AccessFacts access_;
  Deflater deflater_;
  ConvertResult result_;
};

}  // namespace

namespace {

// Refuses an output path ConvertBook may not write to before any work.
void CheckOutputPath(const std::string& bookPath, const std::string& outputPath, bool force) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!bookPath.empty() && fs::exists(outputPath, ec) && fs::equivalent(bookPath, outputPath, ec))
    throw EQuarvelError("the output \"" + outputPath + "\" is the book itself", ErrorCause::OutputIsInput,
                        ErrorSubject::Output);
  if (!force && fs::exists(fs::symlink_status(outputPath, ec))) throw EFileExistsError(outputPath);
}

ConvertResult Write(const Publication& publication, const std::string& outputPath) {
  detail::PublicationState& state = detail::StateOf(publication);
  const auto lock = state.Lock();
  Writer writer(state);
  const std::string epub = writer.Build();
  WriteFileAtomically(outputPath, epub, state.Options().force);
  ConvertResult result = writer.Result();
  result.output = outputPath;
  return result;
}

}  // namespace

ConvertResult ConvertBook(const std::string& bookPath, const std::string& outputPath, const ConvertOptions& options) {
  CheckOutputPath(bookPath, outputPath, options.force);
  return Write(PlanPublication(bookPath, options), outputPath);
}

ConvertResult ConvertBook(std::shared_ptr<const FileStream> book, const std::string& outputPath,
                          const ConvertOptions& options) {
  CheckOutputPath(book->Path(), outputPath, options.force);
  return Write(PlanPublication(std::move(book), options), outputPath);
}

ConvertResult WriteEpub(const Publication& publication, const std::string& outputPath) {
  const detail::PublicationState& state = detail::StateOf(publication);
  CheckOutputPath(state.TheBook().SourcePath(), outputPath, state.Options().force);
  return Write(publication, outputPath);
}

}  // namespace quarvel::epub
