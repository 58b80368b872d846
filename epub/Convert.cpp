// SPDX-License-Identifier: MIT
// The EPUB writer: a publication serialized. Pages are written one at a time,
// in reading order, so that only a few parsed pages are in memory at any
// moment, and each is kept only compressed; idle workers read the pages
// ahead and compress the ones written while a page is written.

#include "epub/Convert.h"

#include <exception>
#include <filesystem>
#include <mutex>

#include "base/ByteString.h"
#include "base/Exceptions.h"
#include "base/FileStream.h"
#include "base/ReadAhead.h"
#include "base/TaskGroup.h"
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

// A chapter's pages compressed, or what compressing them raised.
struct Packed {
  std::vector<ZipMember> members;
  std::exception_ptr error;
};

// Compressors for pages compressed at once on several threads, each used by
// one thread at a time.
class DeflaterKeep {
 public:
  ZipMember Member(std::string name, std::string_view content) {
    std::unique_ptr<Deflater> deflater;
    {
      const std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        deflater = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    if (!deflater) deflater = std::make_unique<Deflater>();
    ZipMember member = deflater->Member(std::move(name), content);
    const std::lock_guard lock(mutex_);
    spare_.push_back(std::move(deflater));
    return member;
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Deflater>> spare_;
};

// Writes the publication into the bytes of an EPUB file.
class Writer {
 public:
  explicit Writer(detail::PublicationState& state)
      : state_(state), pool_(state.Options().pool ? *state.Options().pool : WorkerPool::Shared()) {}

  // Expects the caller to hold the state's lock.
  std::string Build() {
    const std::vector<SpineItem>& spine = state_.Spine();
    const Metadata meta = state_.Meta();
    const std::string dir = kPackageDirectory;
    book::Book& book = state_.TheBook();
    // Idle workers read and parse the chapters ahead and compress the pages
    // written while this thread writes a chapter; the chapters are taken
    // into the book in order, so that warnings and limits come as a reading
    // in order has them, and each chapter's bytes come out the same
    // whichever thread made them.
    const std::shared_ptr<WorkerPool>& pool = pool_;
    ReadAhead<book::Book::PendingChapter> chapters(pool, spine.size(), book::Book::kChaptersReadAhead,
                                                   [&book](size_t i) { return book.PrepareChapter(i); });
    std::vector<Packed> packed(spine.size());
    {
      TaskGroup packing(pool);
      for (size_t i = 0; i < spine.size(); ++i) {
        const std::shared_ptr<const book::Chapter> chapter = book.TakeChapter(chapters.Take(i));
        auto parts = std::make_shared<std::vector<std::string>>(state_.Render(*chapter, styles_, true, &access_));
        auto names = std::make_shared<std::vector<std::string>>();
        for (size_t k = 0; k < parts->size(); ++k) names->push_back(dir + kTextDirectory + state_.PartFile(i, k));
        packing.Run([this, &slot = packed[i], names, parts] {
          try {
            for (size_t k = 0; k < parts->size(); ++k)
              slot.members.push_back(deflaters_.Member(std::move((*names)[k]), (*parts)[k]));
          } catch (...) {
            slot.error = std::current_exception();
          }
        });
      }
    }
    std::vector<ZipMember> pages;
    for (Packed& chapter : packed) {
      if (chapter.error) std::rethrow_exception(chapter.error);
      for (ZipMember& member : chapter.members) pages.push_back(std::move(member));
    }

    const std::optional<CoverImage> cover = state_.Cover();
    std::vector<ManifestItem> manifest = {
        {"nav", kNavFile, kXhtmlType, "nav"},
        {"ncx", kNcxFile, "application/x-dtbncx+xml", ""},
        {"css", kStyleFile, "text/css", ""},
    };
    std::vector<SpineRef> spineIds;
    // The cover is named by now, whatever pictures the links show.
    std::string coverFile;
    for (const PublicationImage& image : state_.NamedImages())
      if (cover && cover->picture == image.picture) coverFile = image.file;
    if (state_.OpensWithTitlePage()) {
      spineIds.push_back(
          {"p-" + std::string(kTitlePageFile).substr(0, std::string_view(kTitlePageFile).size() - 6), true});
      manifest.push_back({spineIds.back().idref, kTextDirectory + std::string(kTitlePageFile), kXhtmlType, ""});
      std::string authors;
      for (const Creator& c : meta.creators) authors += (authors.empty() ? "" : " & ") + c.name;
      const std::string coverSrc = coverFile.empty() ? "" : "../" + (kImageDirectory + coverFile);
      pages.push_back(deflaters_.Member(dir + kTextDirectory + kTitlePageFile,
                                        TitlePageDocument(meta.language, meta.title, authors, coverSrc)));
    }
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
      pages.push_back(deflaters_.Member(dir + kTextDirectory + file,
                                        PictureDocument(meta.language, image, "../" + (kImageDirectory + image))));
    }
    std::string coverId;
    const std::vector<PublicationImage> images = state_.NamedImages();
    for (const PublicationImage& image : images) {
      const std::string id = "img-" + image.file;
      const bool isCover = image.file == coverFile;
      if (isCover) coverId = id;
      manifest.push_back({id, kImageDirectory + image.file, image.mediaType, isCover ? "cover-image" : ""});
    }
    result_.images = images.size();
    const std::vector<NavEntry> toc = state_.TableOfContents();

    std::vector<ZipMember> members;
    members.push_back(StoredMember("mimetype", "application/epub+zip"));
    members.push_back(deflaters_.Member("META-INF/container.xml", ContainerDocument()));
    // What the metadata claims for readers who do not read by sight is
    // summed over every page written.
    Metadata packageMeta = meta;
    packageMeta.accessibility = book::AccessibilityMetadata(access_);
    members.push_back(deflaters_.Member(dir + kPackageFile, PackageDocument(packageMeta, manifest, spineIds, coverId)));
    members.push_back(deflaters_.Member(dir + kNavFile, NavDocument(meta, toc, state_.Landmarks())));
    members.push_back(deflaters_.Member(dir + kNcxFile, NcxDocument(meta, toc)));
    members.push_back(deflaters_.Member(dir + kStyleFile, styles_.Css()));
    for (ZipMember& page : pages) members.push_back(std::move(page));
    // Pictures are compressed already.
    for (const PublicationImage& image : images)
      members.push_back(StoredMember(dir + kImageDirectory + image.file,
                                     image.picture == kDrawnCover ? cover->bytes : book.PictureBytes(image.picture)));
    return BuildZip(members, ToDosTime(state_.Modified()));
  }

  ConvertResult Result() const { return result_; }

 private:
  detail::PublicationState& state_;
  book::StyleSheet styles_;
  book::AccessFacts access_;
  DeflaterKeep deflaters_;
  std::shared_ptr<WorkerPool> pool_;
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
