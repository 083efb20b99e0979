#include "app/KvSaveFiles.h"

#include <algorithm>
#include <cctype>

#include "app/KvControls.h"
#include "app/KvGraphics.h"
#include "core/KvBitmap.h"
#include "core/KvStream.h"
#include "rtl/KvClasses.h"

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
