/*
 * Implements the region dialog's source view. It shows the whole picture, greys out what the
 * conversion will not use, darkens alternate attribute cells inside the used area, and lets the
 * user resize or move the region by nine handles. UsedArea turns the target size, pixel aspect and
 * placement into a rectangle, and LayoutOf maps each column and row of a paint area to outside,
 * inside, or a cell index. Compose then fills grey and dark caches on the GUI thread and has
 * TComposer write rows in parallel. Mouse events go through HitTest, BeginDrag and DragTo, which
 * edit FRegion and call ChangedRegion so the next paint recomposes.
 */
#include "app/qt/KvSourceImage.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "app/KvControls.h"
#include "app/qt/KvQtPictures.h"
#include "bitmap/B32.h"
#include "core/KvColor.h"
#include "core/KvThreadJobLoop.h"

namespace {

// A pixel's colour made ALightness L* darker. The record starts from the
// pixel's linear value: the level table holds the very values the curve
// gives for the sRGB bytes, and saves computing the curve three times.
TKvColor Darkened(TColor32 APixel, double ALightness) {
  TKvColor C;
  // LinOfStd takes the sRGB bytes in the order R, G, B, pulled from the 0xAARRGGBB pixel.
  C.InitLinRGB(TKvPixel::LinOfStd({static_cast<uint8_t>((APixel >> 16) & 0xFF),
                                    static_cast<uint8_t>((APixel >> 8) & 0xFF), static_cast<uint8_t>(APixel & 0xFF)}));
  TKvLinRGBColor L = C.GetLab();
  // Lab keeps L* in its R field; clamping at 0 stops very dark pixels from getting a negative
  // lightness.
  L.R = std::max(L.R - ALightness, 0.0);
  C.SetLab(L);
  return C;
}

// The grey form of a pixel: 25 L* darker and without colour.
uint32_t GrayOf(TColor32 APixel) {
  const uint32_t v = Darkened(APixel, 25.0).GetStdGray();
  // The alpha byte set to 0xFF also marks the cache entry as made, because the caches start
  // zeroed.
  return 0xFF000000u | (v << 16) | (v << 8) | v;
}

// The dark form of a pixel: 10 L* darker.
uint32_t DarkOf(TColor32 APixel) {
  const TKvStdRGBColor c = Darkened(APixel, 10.0).GetStdRGB();
  // As in GrayOf, the full alpha byte is what tells the composer that this cached pixel is ready.
  return 0xFF000000u | (uint32_t(c.R) << 16) | (uint32_t(c.G) << 8) | c.B;
}

// Where the columns and rows of an area lie against the used area and its
// cells: outside the used area, inside it but on no cell line of the
// pattern, or on the cell column or row of that index.
constexpr int kOutside = -2, kNoCell = -1;

struct TDisplayLayout {
  bool Pattern = false;
  bool Checker = false;  // cells in a checkerboard, else every other column
  std::vector<int> Columns, Rows;

  // A pixel is in the used area only when both its column and its row are inside it.
  bool Used(int AColumn, int ARow) const { return AColumn != kOutside && ARow != kOutside; }
  bool Dark(int AColumn, int ARow) const {
    if (!Pattern || AColumn < 0 || ARow == kOutside) return false;
    // Only columns that carry a cell index can be dark. In a checkerboard, column 3 and row 2 give
    // 3 ^ 2 = 1, which is dark, while column 2 and row 2 give 0, which keeps the source pixel.
    // Without a checkerboard, every odd cell column is dark over the whole used height.
    return Checker ? ARow >= 0 && ((AColumn ^ ARow) & 1) : (AColumn & 1);
  }
};

// AArea lies inside the picture; U is the used area.
TDisplayLayout LayoutOf(const TRect& AArea, const TRect& U, int ATargetWidth, int ATargetHeight, int ACellWidth,
                        int ACellHeight) {
  TDisplayLayout L;
  L.Columns.assign(static_cast<size_t>(AArea.Width()), kOutside);
  L.Rows.assign(static_cast<size_t>(AArea.Height()), kOutside);
  // Columns and rows default to kOutside, and the part that overlaps the used area becomes
  // kNoCell; an area that misses U keeps every entry kOutside.
  for (int x = std::max(AArea.Left, U.Left); x < std::min(AArea.Right, U.Right); ++x) L.Columns[x - AArea.Left] = kNoCell;
  for (int y = std::max(AArea.Top, U.Top); y < std::min(AArea.Bottom, U.Bottom); ++y) L.Rows[y - AArea.Top] = kNoCell;
  // Cells narrower than 3 pixels, or a missing target or an empty used area, draw no pattern, and
  // the layout only separates inside from outside.
  L.Pattern = ATargetWidth > 0 && ATargetHeight > 0 && ACellWidth > 2 && U.Width() > 0 && U.Height() > 0;
  if (!L.Pattern) return L;
  // Cells lower than 3 pixels give whole dark columns instead of a checkerboard.
  L.Checker = ACellHeight >= 3;
  // Cell i spans the columns from U.Left + Round(i x (U width) x cell width /
  // target width) up to the next cell's first, cut at the used area's right.
  const int LCols = ATargetWidth / ACellWidth;
  for (int i = 0; i < LCols; ++i) {
    // Example: with U.Left 0, a used width of 640, a target of 320 and cells 8 wide, there are 40
    // cells. Cell 1 starts at Round(1 × 640 × 8 / 320) = 16 and ends at 31. Columns beyond the
    // last whole cell stay kNoCell.
    const int x0 = U.Left + static_cast<int>(Round(double(i) * U.Width() * ACellWidth / ATargetWidth));
    const int x1 = std::min(
        U.Left + static_cast<int>(Round(double(i + 1) * U.Width() * ACellWidth / ATargetWidth)) - 1, U.Right - 1);
    // Only the part of the cell inside the area is written, so an area that is a small window of
    // the picture indexes its own vectors from 0.
    for (int x = std::max(x0, AArea.Left); x <= std::min(x1, AArea.Right - 1); ++x) L.Columns[x - AArea.Left] = i;
  }
  if (L.Checker) {
    const int LRows = ATargetHeight / ACellHeight;
    for (int k = 0; k < LRows; ++k) {
      const int y0 = U.Top + static_cast<int>(Round(double(U.Height()) * k * ACellHeight / ATargetHeight));
      // Row bounds follow the same rounding as columns, with the target height and cell height.
      const int y1 = U.Top + static_cast<int>(Round(double(U.Height()) * (k + 1) * ACellHeight / ATargetHeight)) - 1;
      for (int y = std::max(y0, AArea.Top); y <= std::min(y1, AArea.Bottom - 1); ++y) L.Rows[y - AArea.Top] = k;
    }
  }
  return L;
}

// Writes the display rows of an area, making the grey and dark pixels it
// meets that are not made yet. Rows are shared out to jobs; each job writes
// only its own rows of the output and of the grey and dark forms.
struct TComposer {
  const TBitmap32& Picture;
  const std::vector<std::unique_ptr<uint32_t[]>>& GrayRows;
  const std::vector<std::unique_ptr<uint32_t[]>>& DarkRows;
  const TDisplayLayout& Layout;
  TRect Area;
  uint32_t* Dest;
  int Stride;

  void Rows(int AFirst, int ALast) const {
    for (int r = AFirst; r <= ALast; ++r) {
      const int y = Area.Top + r;
      const TColor32* S = Picture.GetScanLine(y) + Area.Left;
      // A null cache row is only met in cases that need no cache: Compose makes each grey and dark
      // row that the layout can reach before the jobs start.
      uint32_t* G = GrayRows[y] ? GrayRows[y].get() + Area.Left : nullptr;
      uint32_t* D = DarkRows[y] ? DarkRows[y].get() + Area.Left : nullptr;
      uint32_t* O = Dest + static_cast<size_t>(r) * Stride;
      const int LRow = Layout.Rows[r];
      for (int c = 0; c < Area.Width(); ++c) {
        const int LColumn = Layout.Columns[c];
        if (!Layout.Used(LColumn, LRow)) {
          // A zero alpha means the cached pixel has not been made; it is computed once and kept
          // for later paints.
          if (!(G[c] >> 24)) G[c] = GrayOf(S[c]);
          O[c] = G[c];
        } else if (Layout.Dark(LColumn, LRow)) {
          if (!(D[c] >> 24)) D[c] = DarkOf(S[c]);
          O[c] = D[c];
        } else {
          O[c] = S[c];
        }
      }
    }
  }
};

}  // namespace

TKvSourceImageView::TKvSourceImageView(QWidget* AParent) : TKvSourceDestImage(AParent) {
  // Mouse tracking makes mouseMoveEvent arrive with no button held, so the cursor can change over
  // the handles.
  viewport()->setMouseTracking(true);
}

// Unregistering here keeps the source from calling a destroyed client.
TKvSourceImageView::~TKvSourceImageView() { SetSource(nullptr); }

void TKvSourceImageView::SetSource(TKvSource* ASource) {
  if (ASource == FSource) return;
  // The view drops the old source's picture before it unregisters, so it never keeps a pointer
  // into a source it no longer follows.
  SetPicture(nullptr);
  if (FSource) FSource->RemoveClient(this);
  FSource = ASource;
  if (FSource) FSource->AddClient(this);
}

void TKvSourceImageView::PictureChanged(TBitmap32* APicture) {
  // The grey and dark caches belong to the old picture and would show wrong pixels for the new
  // one.
  FGrayRows.clear();
  FDarkRows.clear();
  FDisplayValid = false;
  // Clearing FPicture first makes SetPicture refresh even when the source hands back the same
  // bitmap object with new content, since SetPicture returns early on an equal pointer.
  FPicture = nullptr;
  SetPicture(APicture);
  // A new picture resets the region to the whole picture; no picture leaves an empty region.
  FRegion = APicture ? TRect{0, 0, APicture->GetWidth(), APicture->GetHeight()} : TRect{};
}

void TKvSourceImageView::SetRegion(const TRect& ARect) {
  FRegion = ARect;
  ChangedRegion();
}

void TKvSourceImageView::SetTarget(int AWidth, int AHeight, int AX, int AY, TKvPosition APosition, int ACellWidth,
                               int ACellHeight) {
  FTargetWidth = AWidth;
  FTargetHeight = AHeight;
  // Pixel aspect values are held at 1 or more, so UsedArea never divides by zero.
  FAX = std::max(1, AX);
  FAY = std::max(1, AY);
  FPosition = APosition;
  FCellWidth = ACellWidth;
  FCellHeight = ACellHeight;
  ChangedRegion();
}

void TKvSourceImageView::ChangedRegion() {
  // The cached whole display image is stale, but the grey and dark caches stay valid because they
  // depend only on the picture.
  FDisplayValid = false;
  Invalidate();
}

TRect TKvSourceImageView::UsedArea() const {
  // With no target, the used area is the whole region.
  if (FTargetWidth <= 0 || FTargetHeight <= 0) return FRegion;
  const int m = std::min(FAX, FAY);
  const int TW = static_cast<int>(Round(double(FTargetWidth) * FAY / m));
  // The target is scaled by its pixel aspect. For example, 320 × 200 with AX 1 and AY 2 gives m 1,
  // TW 640 and TH 200.
  const int TH = static_cast<int>(Round(double(FTargetHeight) * FAX / m));
  const int RW = FRegion.Width(), RH = FRegion.Height();
  TRect R;
  switch (FPosition) {
    case poStretched: R = FRegion; break;
    case poCentred: {
      const int cx = (FRegion.Left + FRegion.Right) / 2, cy = (FRegion.Top + FRegion.Bottom) / 2;
      // The scaled target size is centred on the region's centre and may reach past the region
      // before the clip below.
      R = TRect{cx - TW / 2, cy - TH / 2, cx - TW / 2 + TW, cy - TH / 2 + TH};
      break;
    }
    default: {
      const TKvSize S =
          FPosition == poFitSourceInResult ? FitResultInSource(TW, TH, RW, RH) : FitSourceInResult(TW, TH, RW, RH);
      R.Left = FRegion.Left + (RW - S.Width) / 2;
      R.Right = R.Left + S.Width;
      R.Top = FRegion.Top + (RH - S.Height) / 2;
      R.Bottom = R.Top + S.Height;
      break;
    }
  }
  // Every mode is clipped to the region, so the used area never reaches outside it.
  return TRect{std::max(R.Left, FRegion.Left), std::max(R.Top, FRegion.Top), std::min(R.Right, FRegion.Right),
               std::min(R.Bottom, FRegion.Bottom)};
}

void TKvSourceImageView::Compose(const TRect& AArea, uint32_t* ADest, int AStride) {
  const int W = FPicture->GetWidth(), H = FPicture->GetHeight();
  // A change of picture height resizes both caches. Their old rows are cleared first so no row of
  // a different width is kept.
  if (static_cast<int>(FGrayRows.size()) != H) {
    FGrayRows.clear();
    FDarkRows.clear();
    FGrayRows.resize(static_cast<size_t>(H));
    FDarkRows.resize(static_cast<size_t>(H));
  }
  const TDisplayLayout L = LayoutOf(AArea, UsedArea(), FTargetWidth, FTargetHeight, FCellWidth, FCellHeight);
  // The rows of the forms this area needs are made here, before any worker
  // writes into them.
  const bool LGrayColumns = std::find(L.Columns.begin(), L.Columns.end(), kOutside) != L.Columns.end();
  for (int y = AArea.Top; y < AArea.Bottom; ++y) {
    const int LRow = L.Rows[y - AArea.Top];
    // The rows are zero-initialised, so every pixel starts with alpha 0 and reads as not yet made.
    if ((LGrayColumns || LRow == kOutside) && !FGrayRows[y]) FGrayRows[y].reset(new uint32_t[W]());
    // Allocation happens here, on one thread, because the workers only read the vectors and write
    // into rows they alone own.
    if (L.Pattern && LRow != kOutside && !FDarkRows[y]) FDarkRows[y].reset(new uint32_t[W]());
  }
  const TComposer LComposer{*FPicture, FGrayRows, FDarkRows, L, AArea, ADest, AStride};
  KvFor(AArea.Height(), 1, nullptr, [&LComposer](const TKvChunk& ARows) {
    // The calling thread comes here from Qt's drawing.
    ClearWideVectorState();
    // Chunk ends are exclusive, while Rows takes an inclusive last row.
    LComposer.Rows(int(ARows.First), int(ARows.End) - 1);
  });
}

TBitmap32* TKvSourceImageView::GetDisplayImage() {
  // The cached image is reused until ChangedRegion or PictureChanged clears FDisplayValid.
  if (FDisplayValid || !FPicture) return FDisplayImage.get();
  const int W = FPicture->GetWidth(), H = FPicture->GetHeight();
  if (!FDisplayImage) FDisplayImage = std::make_unique<TBitmap32>();
  FDisplayImage->SetSize(W, H);
  // TBitmap32 rows are packed, so the stride in pixels is the width. Composing the whole picture
  // also fills both caches entirely.
  if (W > 0 && H > 0) Compose(TRect{0, 0, W, H}, FDisplayImage->GetBits(), W);
  FDisplayValid = true;
  return FDisplayImage.get();
}

TRect TKvSourceImageView::VisibleArea() const {
  if (!FPicture) return TRect{};
  const QPoint P0 = ClientToContent(QPoint(0, 0));
  const QPoint P1 = ClientToContent(QPoint(ClientWidth(), ClientHeight()));
  // The client's corners are mapped into picture pixels and clipped to the picture, so a scrolled
  // or centred view gives only the shown part; the result is empty when no picture is set.
  return TRect{std::max(P0.x(), 0), std::max(P0.y(), 0), std::min(P1.x(), FPicture->GetWidth()),
               std::min(P1.y(), FPicture->GetHeight())};
}

bool TKvSourceImageView::ComposeVisible(const TRect& AArea) {
  if (!FPicture || AArea.Width() <= 0 || AArea.Height() <= 0) return false;
  // The image is reallocated only when the area's size changes, so scrolling at a fixed window
  // size reuses it.
  if (FVisibleImage.width() != AArea.Width() || FVisibleImage.height() != AArea.Height())
    FVisibleImage = QImage(AArea.Width(), AArea.Height(), QImage::Format_RGB32);
  // bytesPerLine divided by 4 gives the row pitch in pixels.
  Compose(AArea, reinterpret_cast<uint32_t*>(FVisibleImage.bits()), static_cast<int>(FVisibleImage.bytesPerLine() / 4));
  return true;
}

void TKvSourceImageView::showEvent(QShowEvent* AEvent) {
  TKvSourceDestImage::showEvent(AEvent);
  // The view is shown before its window is put on the screen: the grey and
  // dark forms, which cost the most the first time, are made here, so that
  // the window shows whole at once and its first paint only composes.
  try {
    ComposeVisible(VisibleArea());
  } catch (...) {
    // The paint tries again and keeps the window as it was if it fails.
  }
}

void TKvSourceImageView::RenderBuffer() {
  TKvSourceDestImage::RenderBuffer();
  if (!FPicture) return;
  QPainter p(&FBuffer);
  const TRect A = VisibleArea();
  // The composed part is drawn over the plain picture that the base class drew, at the client
  // position of its top-left pixel.
  if (ComposeVisible(A)) p.drawImage(ContentToClient(QPoint(A.Left, A.Top)), FVisibleImage);
  // The frame corners are one pixel outside the region on the top-left and at Right and Bottom on
  // the bottom-right, so the frame encloses the region's pixels without covering them.
  const QPoint P0 = ContentToClient(QPoint(FRegion.Left - 1, FRegion.Top - 1));
  const QPoint P1 = ContentToClient(QPoint(FRegion.Right, FRegion.Bottom));
  // XOR drawing keeps the white dashed frame and handles visible over any picture colour.
  p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
  p.setPen(QPen(Qt::white, 1, Qt::DashLine));
  p.drawRect(QRect(P0, P1));
  p.setPen(QPen(Qt::white, 1, Qt::SolidLine));
  const int XM = (P0.x() + P1.x()) / 2, YM = (P0.y() + P1.y()) / 2;
  for (QPoint H : {P0, QPoint(XM, P0.y()), QPoint(P1.x(), P0.y()), QPoint(P0.x(), YM), QPoint(XM, YM),
                   QPoint(P1.x(), YM), P1, QPoint(XM, P1.y()), QPoint(P0.x(), P1.y())})
    p.drawRect(H.x() - 4, H.y() - 4, 8, 8);
}

int TKvSourceImageView::HitTest(QPoint AClient) const {
  if (!FPicture) return 0;
  const QPoint P0 = ContentToClient(QPoint(FRegion.Left - 1, FRegion.Top - 1));
  const QPoint P1 = ContentToClient(QPoint(FRegion.Right, FRegion.Bottom));
  const int XM = (P0.x() + P1.x()) / 2, YM = (P0.y() + P1.y()) / 2;
  // The handle numbers run 1 to 9 in reading order: top-left, top, top-right, left, centre, right,
  // bottom-left, bottom and bottom-right.
  const QPoint LPoints[9] = {P0, {XM, P0.y()}, {P1.x(), P0.y()}, {P0.x(), YM}, {XM, YM},
                             {P1.x(), YM}, {P0.x(), P1.y()}, {XM, P1.y()}, P1};
  // Each hit box covers 4 pixels either side of its point. On a small region the boxes overlap and
  // the lowest number wins.
  for (int i = 0; i < 9; ++i)
    if (AClient.x() >= LPoints[i].x() - 4 && AClient.x() < LPoints[i].x() + 5 && AClient.y() >= LPoints[i].y() - 4 &&
        AClient.y() < LPoints[i].y() + 5)
      return i + 1;
  return 0;
}

Qt::CursorShape TKvSourceImageView::HandleCursor(int AHandle) {
  switch (AHandle) {
    // Opposite corners share a diagonal cursor, edge handles get a one-axis cursor, and the centre
    // gets the move cursor.
    case 1: case 9: return Qt::SizeFDiagCursor;
    case 3: case 7: return Qt::SizeBDiagCursor;
    case 2: case 8: return Qt::SizeVerCursor;
    case 4: case 6: return Qt::SizeHorCursor;
    case 5: return Qt::SizeAllCursor;
    default: return Qt::ArrowCursor;
  }
}

void TKvSourceImageView::BeginDrag(int AHandle, QPoint AContent) {
  FDragHandle = AHandle;
  FDragStart = AContent;
  // The move handle works from the region and point at the press, so the region does not drift
  // while it is dragged.
  FDragStartRegion = FRegion;
  FDragging = AHandle != 0;
}

void TKvSourceImageView::DragTo(int X, int Y) {
  if (!FPicture) return;
  const int W = FPicture->GetWidth(), H = FPicture->GetHeight();
  X = std::clamp(X, 0, W);
  // Coordinates are held to the picture, including its right and bottom edge, because regions are
  // half-open.
  Y = std::clamp(Y, 0, H);
  TRect N = FRegion;
  bool LFlipped = false;
  auto Flip = [&](int AHandle) {
    FDragHandle = AHandle;
    viewport()->setCursor(HandleCursor(AHandle));
    // Flip runs the drag again under the mirrored handle. The nested call stores its result in
    // FRegion, and N takes it over before the final clamp.
    DragTo(X, Y);
    N = FRegion;
    LFlipped = true;
  };
  TRect& R = FRegion;
  switch (FDragHandle) {
    case 1:
      // Crossing the opposite edge swaps that edge into place and goes on as the mirrored handle.
      // For example, dragging the top-left handle below the bottom sets Top to the old Bottom and
      // Bottom to Y, and continues as handle 7.
      if (Y > R.Bottom) { R.Top = R.Bottom; R.Bottom = Y; Flip(7); }
      else if (X > R.Right) { R.Left = R.Right; R.Right = X; Flip(3); }
      else {
        N.Left = X; N.Top = Y;
        // The region keeps at least 8 pixels each way, growing away from the fixed edge.
        if (N.Width() < 8) N.Left = N.Right - 8;
        if (N.Height() < 8) N.Top = N.Bottom - 8;
      }
      break;
    case 2:
      if (Y > R.Bottom) { R.Top = R.Bottom; R.Bottom = Y; Flip(8); }
      else { N.Top = Y; if (N.Height() < 8) N.Top = N.Bottom - 8; }
      break;
    case 3:
      if (Y > R.Bottom) { R.Top = R.Bottom; R.Bottom = Y; Flip(9); }
      else if (X < R.Left) { R.Right = R.Left; R.Left = X; Flip(1); }
      else {
        N.Right = X; N.Top = Y;
        if (N.Width() < 8) N.Right = N.Left + 8;
        if (N.Height() < 8) N.Top = N.Bottom - 8;
      }
      break;
    case 4:
      if (X > R.Right) { R.Left = R.Right; R.Right = X; Flip(6); }
      else { N.Left = X; if (N.Width() < 8) N.Left = N.Right - 8; }
      break;
    case 5: {
      const int dx = X - FDragStart.x(), dy = Y - FDragStart.y();
      N = TRect{FDragStartRegion.Left + dx, FDragStartRegion.Top + dy, FDragStartRegion.Right + dx,
                FDragStartRegion.Bottom + dy};
      auto Move = [&](int ax, int ay) { N.Left += ax; N.Right += ax; N.Top += ay; N.Bottom += ay; };
      // A moved region is pushed back inside the picture and keeps its size.
      if (N.Left < 0) Move(-N.Left, 0);
      if (N.Top < 0) Move(0, -N.Top);
      if (N.Right >= W) Move(-(N.Right - W), 0);
      if (N.Bottom >= H) Move(0, -(N.Bottom - H));
      break;
    }
    case 6:
      if (X < R.Left) { R.Right = R.Left; R.Left = X; Flip(4); }
      else { N.Right = X; if (N.Width() < 8) N.Right = N.Left + 8; }
      break;
    case 7:
      if (Y < R.Top) { R.Bottom = R.Top; R.Top = Y; Flip(1); }
      else if (X > R.Right) { R.Left = R.Right; R.Right = X; Flip(9); }
      else {
        N.Left = X; N.Bottom = Y;
        if (N.Width() < 8) N.Left = N.Right - 8;
        if (N.Height() < 8) N.Bottom = N.Top + 8;
      }
      break;
    case 8:
      if (Y < R.Top) { R.Bottom = R.Top; R.Top = Y; Flip(2); }
      else { N.Bottom = Y; if (N.Height() < 8) N.Bottom = N.Top + 8; }
      break;
    case 9:
      if (Y < R.Top) { R.Bottom = R.Top; R.Top = Y; Flip(3); }
      else if (X < R.Left) { R.Right = R.Left; R.Left = X; Flip(7); }
      else {
        N.Right = X; N.Bottom = Y;
        if (N.Width() < 8) N.Right = N.Left + 8;
        if (N.Height() < 8) N.Bottom = N.Top + 8;
      }
      break;
    default: return;
  }
  // The clamp to the picture comes last, so near an edge it can leave the region smaller than 8
  // pixels.
  N.Left = std::max(N.Left, 0);
  N.Top = std::max(N.Top, 0);
  N.Right = std::min(N.Right, W);
  N.Bottom = std::min(N.Bottom, H);
  // After a flip, the region is redrawn even when the final rectangle equals the stored one, since
  // the nested call has already changed it.
  if (!LFlipped && N == FRegion) return;
  FRegion = N;
  ChangedRegion();
}

void TKvSourceImageView::mousePressEvent(QMouseEvent* AEvent) {
  // A press during a drag, such as another button, only ends the drag.
  if (FDragging) {
    FDragging = false;
    return;
  }
  if (AEvent->button() != Qt::LeftButton) return;
  const QPoint LPoint = AEvent->position().toPoint();
  const int LHandle = HitTest(LPoint);
  if (LHandle) BeginDrag(LHandle, ClientToContent(LPoint));
}

void TKvSourceImageView::mouseMoveEvent(QMouseEvent* AEvent) {
  const QPoint LPoint = AEvent->position().toPoint();
  if (FDragging) {
    const QPoint C = ClientToContent(LPoint);
    DragTo(C.x(), C.y());
  } else {
    // Without a drag, the cursor shows which handle is under the pointer, or the arrow over no
    // handle.
    viewport()->setCursor(HandleCursor(HitTest(LPoint)));
  }
}

// A release of any button ends the drag.
void TKvSourceImageView::mouseReleaseEvent(QMouseEvent*) { FDragging = false; }
