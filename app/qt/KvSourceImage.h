// The source view of the region dialog (TKvSourceImageView: the decoder keeps
// the name TKvSourceImage for its pictures): the whole source picture with the
// part the conversion will not use greyed out, the converter's attribute
// cells shown as a pattern inside the used part, and a region rectangle that
// is dragged by nine handles.
//
// A paint composes only the part of the picture the window shows, and the
// grey and darkened forms of a pixel are made the first time a paint needs
// them, so a photograph of many megapixels shows at once.
#pragma once

#include <QImage>
#include <memory>
#include <vector>

#include "app/KvSource.h"
#include "app/qt/KvViews.h"
#include "core/KvDestEngineOptions.h"

class TKvSourceImageView : public TKvSourceDestImage, public IKvSourceClient {
public:
  explicit TKvSourceImageView(QWidget* AParent);
  ~TKvSourceImageView() override;

  void SetSource(TKvSource* ASource);
  void PictureChanged(TBitmap32* APicture) override;
  void SourceChanged(TBitmap32*, TKvPalette256*, TKvPalette256*) override {}

  const TRect& GetRegion() const { return FRegion; }
  void SetRegion(const TRect& ARect);
  // The target of the converter: its native size (0 for none), pixel aspect,
  // placement mode and cell size.
  void SetTarget(int AWidth, int AHeight, int AX, int AY, TKvPosition APosition, int ACellWidth, int ACellHeight);

  // The part of the picture the conversion uses.
  TRect UsedArea() const;
  // 0 for none, else the handle under the client point.
  int HitTest(QPoint AClient) const;
  void BeginDrag(int AHandle, QPoint AContent);
  void DragTo(int X, int Y);
  int GetDragHandle() const { return FDragHandle; }
  // The whole picture as shown: greyed outside the used part, cells patterned.
  TBitmap32* GetDisplayImage();
  void RenderBuffer() override;
  // The part of the picture (content pixels) that the window shows.
  TRect VisibleArea() const;

protected:
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void showEvent(QShowEvent* AEvent) override;

private:
  // Writes the display pixels of AArea (inside the picture) to ADest, whose
  // rows are AStride pixels apart, spread over the processors.
  void Compose(const TRect& AArea, uint32_t* ADest, int AStride);
  // Composes AArea of the picture into FVisibleImage; false when it is empty.
  bool ComposeVisible(const TRect& AArea);
  void ChangedRegion();
  static Qt::CursorShape HandleCursor(int AHandle);

  TKvSource* FSource = nullptr;
  // The grey (25 L* darker, no colour) and dark (10 L* darker) forms of the
  // picture, by row, a row made when a paint first reaches it; a pixel whose
  // alpha is 0 is not computed yet.
  std::vector<std::unique_ptr<uint32_t[]>> FGrayRows;
  std::vector<std::unique_ptr<uint32_t[]>> FDarkRows;
  std::unique_ptr<TBitmap32> FDisplayImage;
  bool FDisplayValid = false;
  QImage FVisibleImage;
  bool FDragging = false;
  int FDragHandle = 0;
  QPoint FDragStart;
  TRect FDragStartRegion;
  TRect FRegion;
  int FTargetWidth = 0, FTargetHeight = 0;
  int FAX = 1, FAY = 1;
  TKvPosition FPosition = poFitSourceInResult;
  int FCellWidth = 1, FCellHeight = 1;
};
