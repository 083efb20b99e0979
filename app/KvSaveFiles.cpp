#include "app/KvSaveFiles.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "app/KvControls.h"
#include "app/KvGraphics.h"
#include "core/KvBitmap.h"
#include "core/KvStream.h"
#include "rtl/KvClasses.h"
#include "rtl/KvUtf8.h"

void SaveKvBitmapBMP(TKvBitmap& ABitmap, const std::string& AFileName, TFileSetWriter& AFiles) {
  AFiles.Add(AFileName, EncodeBmp(ABitmap));
}

void SaveKvBitmapPNG(TKvBitmap& ABitmap, const std::string& AFileName, TFileSetWriter& AFiles) {
  TPngImage png;
  png.Assign(ABitmap);
  SetPngSoftwareText(png);
  AFiles.Add(AFileName, png.Encode());
}

void SaveKvBitmapGIF(TKvBitmap& ABitmap, const std::string& AFileName, TFileSetWriter& AFiles) {
  TGIFImage gif;
  gif.Assign(ABitmap);
  gif.UseGlobalColorMap();
  AFiles.Add(AFileName, gif.Encode());
}

void SaveKvBitmapBMP(TKvBitmap& ABitmap, const std::string& AFileName) {
  WriteFileWhole(AFileName, EncodeBmp(ABitmap));
}

std::string KvFrameFileName(const std::string& AFileName, int AIndex) {
  // Built by appending: a "." + number sum trips a false overlap warning of
  // some compilers.
  std::string ext = ".";
  ext += std::to_string(AIndex);
  ext += ExtractFileExt(AFileName);
  return ChangeFileExt(AFileName, ext);
}

namespace {

// A sub-stream's file takes the place of its parent's whole extension, which
// may have dots of its own: x.odd.ss4 gets x.eve.ss4 beside it. A file the
// user named without the parent's extension loses only its last one.
std::string SubStreamFileName(const std::string& AFileName, const std::string& AParentExt,
                              const std::string& ASubExt) {
  const std::string tail = "." + AParentExt;
  auto lower = [](unsigned char c) { return std::tolower(c); };
  const bool endsWithParent =
      !AParentExt.empty() && AFileName.size() > tail.size() &&
      std::equal(tail.begin(), tail.end(), AFileName.end() - static_cast<std::ptrdiff_t>(tail.size()),
                 [&](char a, char b) { return lower(a) == lower(b); });
  if (!endsWithParent) return ChangeFileExt(AFileName, "." + ASubExt);
  return AFileName.substr(0, AFileName.size() - tail.size()) + "." + ASubExt;
}

}  // namespace

std::string SaveKvStream(TKvStream& AStream, const std::string& AFileName, TFileSetWriter& AFiles) {
  const std::string folder = ExtractFilePath(AFileName);
  std::string name = ExtractFileName(AFileName);
  AStream.AdjustFileName(name);
  AStream.StoreFileName(name);
  const std::string fileName = folder + name;
  AFiles.Add(fileName, AStream.GetMemory(), AStream.GetSize());
  for (int j = 0; j < AStream.GetSubStreamCount(); ++j) {
    TKvStream* sub = AStream.GetSubStream(j);
    SaveKvStream(*sub, SubStreamFileName(fileName, AStream.GetExtension(), sub->GetExtension()), AFiles);
  }
  return fileName;
}

std::string SaveKvStream(TKvStream& AStream, const std::string& AFileName) {
  TFileSetWriter files;
  const std::string fileName = SaveKvStream(AStream, AFileName, files);
  files.Commit();
  return fileName;
}

std::string KvOfferedFileName(const std::string& APictureName, const std::string& AExt) {
  const std::string name = ExtractFileName(APictureName);
  return ChangeFileExt(name.empty() ? std::string("Unnamed") : name, "") + AExt;
}

namespace {

// A character of a name as a dialog shows it, and the bytes it stands for.
struct TShownChar {
  char32_t Code;
  size_t First;
};

// The characters of AName; a byte that starts none is U+FFFD of its own.
std::vector<TShownChar> ShownChars(std::string_view AName) {
  std::vector<TShownChar> chars;
  for (size_t at = 0; at < AName.size();) {
    TShownChar c{U'\uFFFD', at};
    char32_t code = 0;
    if (NextUtf8(AName, at, code)) c.Code = code;
    chars.push_back(c);
  }
  return chars;
}

}  // namespace

std::string KvShownFileName(const std::string& AName) {
  std::string shown;
  for (const TShownChar& c : ShownChars(AName)) AppendUtf8(shown, c.Code);
  return shown;
}

std::string KvAnsweredFileName(const std::string& AOffered, const std::string& AAnswer) {
  const std::vector<TShownChar> offered = ShownChars(AOffered), answer = ShownChars(AAnswer);
  const size_t n = offered.size(), m = answer.size();
  size_t head = 0;
  while (head < n && head < m && offered[head].Code == answer[head].Code) ++head;
  size_t tail = 0;
  while (tail < n - head && tail < m - head && offered[n - 1 - tail].Code == answer[m - 1 - tail].Code) ++tail;
  // Where a run of characters starts in each name (its end for a run that reaches it).
  const auto offeredAt = [&](size_t i) { return i < n ? offered[i].First : AOffered.size(); };
  const auto answerAt = [&](size_t i) { return i < m ? answer[i].First : AAnswer.size(); };
  return AOffered.substr(0, offeredAt(head)) +
         AAnswer.substr(answerAt(head), answerAt(m - tail) - answerAt(head)) + AOffered.substr(offeredAt(n - tail));
}
