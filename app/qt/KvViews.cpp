/*
 * Provides the scrolled picture views of the program. TKvScrollControl sizes its own scroll bars
 * from the content size and uses the bar policy as its record of a visible bar. It maps client and
 * content points, centring content that fits, and turns wheel turns into pixels.
 * TKvSourceDestImage paints a checkered background and a centred picture, and TKvBaseDestImage
 * adds result-document registration, a busy box and scroll linking. TKvBaseDestImageScroll keeps
 * linked views at one position, guarded by each view's Syncing flag. TKvDestImage shows zoomed
 * results and, for animations, a TKvFlickBox child whose own thread posts frame changes to the GUI
 * thread at the screen's refresh rate.
 */
#include "app/qt/KvViews.h"

#include <QApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QWheelEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "app/KvControls.h"
#include "app/qt/KvQtPictures.h"
#include "bitmap/B32.h"
#include "rtl/KvSysUtils.h"

// ---- scroll control ----

TKvScrollControl::TKvScrollControl(QWidget* AParent) : QAbstractScrollArea(AParent) {
  UseVisibleScrollBars(*this);
  // Both bars start off; UpdateScrollBars switches them on only when the content needs them.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFrameShape(QFrame::Box);
  resize(500, height());
}

bool TKvScrollControl::HorzBarVisible() const {
  // The bar policy, not the widget's visibility, is the record of whether the view scrolls on that
  // axis.
  return horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
}
bool TKvScrollControl::VertBarVisible() const { return verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn; }
int TKvScrollControl::GetHorzPos() const { return HorzBarVisible() ? horizontalScrollBar()->value() : 0; }
int TKvScrollControl::GetVertPos() const { return VertBarVisible() ? verticalScrollBar()->value() : 0; }

void TKvScrollControl::SetHorzPos(int A) {
  if (!HorzBarVisible()) return;
  // Positions are clamped to the bar's range, so callers may pass any value.
  horizontalScrollBar()->setValue(std::clamp(A, 0, horizontalScrollBar()->maximum()));
}

void TKvScrollControl::SetVertPos(int A) {
  if (!VertBarVisible()) return;
  verticalScrollBar()->setValue(std::clamp(A, 0, verticalScrollBar()->maximum()));
}

void TKvScrollControl::scrollContentsBy(int ADX, int ADY) {
  // UpdateScrollBars changes ranges and values, which calls back here; only a repaint is done
  // then, so linked views are not synced from a half-updated state.
  if (FUpdating) {
    FBufferValid = false;
    viewport()->update();
    return;
  }
  ScrollBy(ADX, ADY);
}

void TKvScrollControl::wheelEvent(QWheelEvent* AEvent) {
  const QPoint LDelta = AEvent->angleDelta();
  if (LDelta.y() != 0) WheelScroll(1, LDelta.y());
  if (LDelta.x() != 0) WheelScroll(0, LDelta.x());
  AEvent->accept();
}

void TKvScrollControl::WheelScroll(int AAxis, int ADelta) {
  const bool LBar = AAxis == 1 ? VertBarVisible() : HorzBarVisible();
  if (!LBar) return;
  QScrollBar* B = AAxis == 1 ? verticalScrollBar() : horizontalScrollBar();
  const int LPage = B->pageStep();
  int LLines = QApplication::wheelScrollLines();
  // A negative line count means page scrolling. The step per 120-unit notch is lines ×
  // WheelLineSize pixels, never more than one page.
  LLines = LLines < 0 ? LPage : LLines * WheelLineSize();
  if (LLines > LPage) LLines = LPage;
  // A pause or a change of direction drops what was left of earlier turns.
  const qint64 LNow = QDateTime::currentMSecsSinceEpoch();
  int& LRemainder = FWheelRemainder[AAxis];
  if (LNow - FWheelLastTick[AAxis] > 2 * QApplication::doubleClickInterval() ||
      (LRemainder > 0) != (ADelta > 0))
    LRemainder = 0;
  FWheelLastTick[AAxis] = LNow;
  if (LLines == 0) {
    LRemainder = 0;
    return;
  }
  LRemainder += ADelta;
  // Partial notches carry over. For example, with 30 pixels per notch and a delta of 50, 50 × 30 /
  // 120 = 12 pixels scroll and 50 − 12 × 4 = 2 units are kept.
  const int LPixels = LRemainder * LLines / 120;
  LRemainder -= LPixels * 120 / LLines;
  if (AAxis == 1)
    SetVertPos(GetVertPos() - LPixels);
  else
    SetHorzPos(GetHorzPos() - LPixels);
}

void TKvScrollControl::ScrollBy(int, int) {
  FBufferValid = false;
  viewport()->update();
}

QPoint TKvScrollControl::ContentToClient(QPoint P) const {
  int x = P.x(), y = P.y();
  if (HorzBarVisible())
    x -= GetHorzPos();
  else if (FCenterHorz)
    x += (ClientWidth() - ContentWidth()) / 2;
  if (VertBarVisible())
    y -= GetVertPos();
  else if (FCenterVert)
    y += (ClientHeight() - ContentHeight()) / 2;
  return QPoint(x, y);
}

QPoint TKvScrollControl::ClientToContent(QPoint P) const {
  int x = P.x(), y = P.y();
  if (HorzBarVisible())
    x += GetHorzPos();
  else if (FCenterHorz)
    x -= (ClientWidth() - ContentWidth()) / 2;
  if (VertBarVisible())
    y += GetVertPos();
  else if (FCenterVert)
    y -= (ClientHeight() - ContentHeight()) / 2;
  return QPoint(x, y);
}

void TKvScrollControl::UpdateScrollBars() {
  // FUpdating blocks re-entry from the resize and scroll calls the bar changes cause; it is
  // cleared again if anything throws.
  if (FUpdating) return;
  FUpdating = true;
  try {
    const int LContentW = ContentWidth(), LContentH = ContentHeight();
    if (LContentW == 0 && LContentH == 0) {
      setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      FHorzShown = FVertShown = false;
    } else {
      const int LBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
      int CW = viewport()->width(), CH = viewport()->height();
      double LRelV = -1, LRelH = -1;
      if (VertBarVisible()) {
        // The client size is measured as if no bars were shown, by adding back the width of each
        // shown bar.
        CW += LBar;
        QScrollBar* b = verticalScrollBar();
        const int LMax = b->maximum() + b->pageStep();
        // A bar the user has seen keeps its relative position as a fraction of content; a bar not
        // yet seen gets -1 and is centred below.
        if (LMax > 0 && FVertShown) LRelV = double(b->value()) / LMax;
      }
      if (HorzBarVisible()) {
        CH += LBar;
        QScrollBar* b = horizontalScrollBar();
        const int LMax = b->maximum() + b->pageStep();
        if (LMax > 0 && FHorzShown) LRelH = double(b->value()) / LMax;
      }
      if (CW > 0 && CH > 0) {
        bool LNeedV = LContentH > CH;
        if (LNeedV) CW -= LBar;
        const bool LNeedH = LContentW > CW;
        if (LNeedH) CH -= LBar;
        // The horizontal bar can make the vertical one needed. For example, with 800 × 590
        // content, a 600 × 600 client and 16-pixel bars, the horizontal bar leaves 584 rows, so
        // 590 needs the vertical bar too.
        if (!LNeedV && LContentH > CH) {
          LNeedV = true;
          CW -= LBar;
        }
        setVerticalScrollBarPolicy(LNeedV ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(LNeedH ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        // A bar set while the widget is hidden is not counted as shown, so showEvent sets it up
        // again centred.
        FVertShown = LNeedV && isVisible();
        FHorzShown = LNeedH && isVisible();
        if (LNeedV) {
          QScrollBar* b = verticalScrollBar();
          b->setRange(0, std::max(0, LContentH - CH));
          b->setPageStep(CH);
          b->setSingleStep(10);
          // The maximum is content minus client and the page step is the client size, so the thumb
          // shows the visible share.
          b->setValue(LRelV >= 0 ? static_cast<int>(Round(LContentH * LRelV)) : (LContentH - CH) / 2);
        }
        if (LNeedH) {
          QScrollBar* b = horizontalScrollBar();
          b->setRange(0, std::max(0, LContentW - CW));
          b->setPageStep(CW);
          b->setSingleStep(10);
          b->setValue(LRelH >= 0 ? static_cast<int>(Round(LContentW * LRelH)) : (LContentW - CW) / 2);
        }
      }
    }
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
  FBufferValid = false;
  viewport()->update();
  // Subclasses hear of the new bars only after the flag is cleared, so their scroll changes are
  // handled normally.
  ScrollBarsUpdated();
}

void TKvScrollControl::Invalidate() {
  FBufferValid = false;
  viewport()->update();
}

void TKvScrollControl::resizeEvent(QResizeEvent* AEvent) {
  QAbstractScrollArea::resizeEvent(AEvent);
  FBufferValid = false;
  UpdateScrollBars();
}

void TKvScrollControl::showEvent(QShowEvent* AEvent) {
  QAbstractScrollArea::showEvent(AEvent);
  // Bars set up while hidden start centred now that the user sees them.
  if ((HorzBarVisible() && !FHorzShown) || (VertBarVisible() && !FVertShown)) UpdateScrollBars();
}

// ---- picture view ----

TKvSourceDestImage::TKvSourceDestImage(QWidget* AParent) : TKvScrollControl(AParent) {
  // Pictures smaller than the window are centred on both axes.
  FCenterHorz = true;
  FCenterVert = true;
}

// No picture gives a content size of 0, which turns both bars off.
int TKvSourceDestImage::ContentWidth() const { return FPicture ? FPicture->GetWidth() : 0; }
int TKvSourceDestImage::ContentHeight() const { return FPicture ? FPicture->GetHeight() : 0; }

void TKvSourceDestImage::SetPicture(TBitmap32* ABitmap) {
  // Equal pointers return early, so callers that reuse a bitmap object set FPicture to nullptr
  // first to force a refresh.
  if (ABitmap == FPicture) return;
  FPicture = ABitmap;
  FBufferValid = false;
  UpdateScrollBars();
  Invalidate();
}

void TKvSourceDestImage::ScrollBy(int, int) { Invalidate(); }

QPoint TKvSourceDestImage::PictureOrigin() const {
  if (!FPicture) return QPoint();
  // This matches ContentToClient of the point (0, 0).
  return QPoint(HorzBarVisible() ? -GetHorzPos() : (ClientWidth() - FPicture->GetWidth()) / 2,
                VertBarVisible() ? -GetVertPos() : (ClientHeight() - FPicture->GetHeight()) / 2);
}

void TKvSourceDestImage::RenderBuffer() {
  // The buffer is at least 1 × 1, so a collapsed viewport still gives a valid image.
  const int W = std::max(1, ClientWidth()), H = std::max(1, ClientHeight());
  if (FBuffer.width() != W || FBuffer.height() != H) FBuffer = QImage(W, H, QImage::Format_RGB32);
  FBuffer.fill(0xFFFFFFFFu);
  QPainter p(&FBuffer);
  // The loops run one square past the edge, so a partial last square is covered.
  for (int i = 0; i <= (H + 7) / 8; ++i)
    for (int j = 0; j <= (W + 7) / 8; ++j)
      if (i % 2 == j % 2) p.fillRect(j * 8, i * 8, 8, 8, QColor(0xEE, 0xEE, 0xEE));
  if (FPicture && FPicture->GetWidth() > 0 && FPicture->GetHeight() > 0)
    p.drawImage(PictureOrigin(), Bitmap32View(*FPicture));
  FBufferValid = true;
}

bool TKvSourceDestImage::viewportEvent(QEvent* AEvent) {
  if (AEvent->type() == QEvent::Paint) {
    try {
      // Each paint re-renders the whole buffer before copying it to the viewport.
      RenderBuffer();
      QPainter p(viewport());
      p.drawImage(0, 0, FBuffer);
    } catch (...) {
      // A failed composition leaves the window as it was.
    }
    // Returning true marks the paint as handled, so the base class does not paint over the buffer.
    return true;
  }
  return TKvScrollControl::viewportEvent(AEvent);
}

// ---- views of the result document ----

TKvBaseDestImage::TKvBaseDestImage(QWidget* AParent) : TKvSourceDestImage(AParent) {}

TKvBaseDestImage::~TKvBaseDestImage() {
  // The view leaves its scroll link before unregistering from the document, so neither keeps a
  // pointer to it.
  SetScrollLink(nullptr);
  SetDest(nullptr);
}

void TKvBaseDestImage::SetDest(TKvDest* ADest) {
  if (ADest == FDest) return;
  // As in the source view, the old document's picture is dropped before the view unregisters.
  SetPicture(nullptr);
  if (FDest) FDest->RemoveClient(this);
  FDest = ADest;
  if (FDest) FDest->AddClient(this);
}

void TKvBaseDestImage::SetScrollLink(TKvBaseDestImageScroll* ALink) {
  if (ALink == FScrollLink) return;
  if (FScrollLink) FScrollLink->Remove(this);
  FScrollLink = ALink;
  if (FScrollLink) FScrollLink->Add(this);
}

void TKvBaseDestImage::ScrollBy(int ADX, int ADY) {
  TKvSourceDestImage::ScrollBy(ADX, ADY);
  // Syncing stops the echo: views moved by Sync have their flag set, so their own ScrollBy does
  // not call Sync again.
  if (!FScrollLink || Syncing) return;
  Syncing = true;
  try {
    FScrollLink->Sync(GetHorzPos(), GetVertPos());
  } catch (...) {
    Syncing = false;
    throw;
  }
  Syncing = false;
}

void TKvBaseDestImage::ScrollBarsUpdated() {
  // New bars in one view realign the others through the link, but not during a sync it started.
  if (FScrollLink && !Syncing) FScrollLink->Follow(this);
}

bool TKvBaseDestImage::viewportEvent(QEvent* AEvent) {
  const bool LResult = TKvSourceDestImage::viewportEvent(AEvent);
  // Like the other controls, the view shows its focus once the keyboard has
  // moved it: a frame in the highlight colour along its edges, which leaves
  // the picture's colours as they are.
  if (AEvent->type() == QEvent::Paint && hasFocus() && window()->testAttribute(Qt::WA_KeyboardFocusChange)) {
    QPainter p(viewport());
    p.setPen(QPen(palette().color(QPalette::Highlight), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    // A 2-pixel pen inset by 1 keeps the whole frame inside the viewport.
    p.drawRect(QRectF(viewport()->rect()).adjusted(1, 1, -1, -1));
  }
  return LResult;
}

void TKvBaseDestImage::focusInEvent(QFocusEvent* AEvent) {
  TKvSourceDestImage::focusInEvent(AEvent);
  // Focus changes repaint so the frame appears or goes away.
  viewport()->update();
}

void TKvBaseDestImage::focusOutEvent(QFocusEvent* AEvent) {
  TKvSourceDestImage::focusOutEvent(AEvent);
  viewport()->update();
}

void TKvBaseDestImage::RenderBuffer() {
  TKvSourceDestImage::RenderBuffer();
  if (!FBusy) return;
  QPainter p(&FBuffer);
  p.setFont(font());
  const QString LText = "Please, wait...";
  const QFontMetrics LMetrics(font());
  const int TW = LMetrics.horizontalAdvance(LText), TH = LMetrics.height();
  // The box is the text width plus 100 wide and two text lines plus 8 high, centred in the buffer.
  QRect LBox(0, 0, TW + 100, 2 * TH + 8);
  LBox.moveTo((FBuffer.width() - LBox.width()) / 2, (FBuffer.height() - LBox.height()) / 2);
  p.fillRect(LBox, Qt::white);
  p.setPen(Qt::black);
  const int x = LBox.left() + (LBox.width() - TW) / 2;
  // Without progress the text is centred vertically; with progress it sits at the top and the bar
  // fills the second line.
  const int y = FProgressPosition != 0 ? LBox.top() + 4 : LBox.top() + (LBox.height() - TH) / 2;
  p.drawText(QRect(x, y, TW, TH), Qt::AlignLeft | Qt::AlignTop, LText);
  if (FProgressPosition != 0) {
    // The progress drawer is created the first time progress is shown and kept for later paints.
    if (!FProgressDrawer) {
      FProgressDrawer = std::make_unique<TnoxShellDrawProgressBar>();
      FProgressDrawer->OpenTheme(this);
    }
    const int LRight = LBox.left() + LBox.width(), LBottom = LBox.top() + LBox.height();
    FProgressDrawer->Draw(p, TnoxRect{LBox.left() + 4, LBottom - 4 - TH, LRight - 4, LBottom - 4}, 0, FProgressMax,
                          FProgressPosition, 0, true, false, false);
  }
}

TKvBaseDestImageScroll::~TKvBaseDestImageScroll() {
  // The loop runs over a copy because SetScrollLink(nullptr) calls Remove, which erases from
  // FViews.
  for (TKvBaseDestImage* LView : std::vector<TKvBaseDestImage*>(FViews)) LView->SetScrollLink(nullptr);
}

void TKvBaseDestImageScroll::Add(TKvBaseDestImage* AView) {
  // A view is listed at most once, so Sync and Follow reach it once.
  if (std::find(FViews.begin(), FViews.end(), AView) == FViews.end()) FViews.push_back(AView);
}

void TKvBaseDestImageScroll::Remove(TKvBaseDestImage* AView) {
  FViews.erase(std::remove(FViews.begin(), FViews.end(), AView), FViews.end());
}

void TKvBaseDestImageScroll::Sync(int AHorzPos, int AVertPos) {
  for (TKvBaseDestImage* LView : FViews)
    if (!LView->Syncing) {
      LView->Syncing = true;
      LView->SetHorzPos(AHorzPos);
      LView->SetVertPos(AVertPos);
      LView->Syncing = false;
    }
}

void TKvBaseDestImageScroll::Follow(TKvBaseDestImage* AView) {
  // The first view leads; while it is hidden, no view follows.
  if (FViews.empty() || FViews.front()->isHidden()) return;
  TKvBaseDestImage* LLeader = FViews.front();
  auto LAlign = [LLeader](TKvBaseDestImage* ATo) {
    ATo->Syncing = true;
    // An axis is copied only when both views have a bar on it, since the other positions are fixed
    // at 0 or centred.
    if (LLeader->HorzBarVisible() && ATo->HorzBarVisible()) ATo->SetHorzPos(LLeader->GetHorzPos());
    if (LLeader->VertBarVisible() && ATo->VertBarVisible()) ATo->SetVertPos(LLeader->GetVertPos());
    ATo->Syncing = false;
  };
  // A non-leader that changed takes the leader's position, and a change in the leader moves every
  // other view.
  if (AView != LLeader)
    LAlign(AView);
  else
    for (TKvBaseDestImage* LView : FViews)
      if (LView != LLeader && !LView->Syncing) LAlign(LView);
}

void TKvDestOriginalImage::FittedChanged(int AZoom, TBitmap32* AFitted, bool ABusy) {
  if (AFitted) {
    if (!FZoomedPicture) FZoomedPicture = std::make_unique<TBitmap32>();
    ZoomBitmap32(*FZoomedPicture, *AFitted, AZoom);
    // Clearing FPicture makes SetPicture refresh even though the zoomed bitmap is the same object.
    FPicture = nullptr;
    SetPicture(FZoomedPicture.get());
    FBusy = false;
  } else if (!ABusy) {
    SetPicture(nullptr);
    FZoomedPicture.reset();
    FBusy = false;
  } else {
    // While busy with no new picture, the old picture stays and the wait box is drawn over it.
    FBusy = true;
  }
  UpdateScrollBars();
  Invalidate();
}

bool IsDwmFlushAvailable() { return true; }

TKvDestImage::TKvDestImage(QWidget* AParent) : TKvBaseDestImage(AParent) {}

TKvDestImage::~TKvDestImage() {
  // The flick box is freed first, and its destructor joins its thread before the view goes.
  FreeFlickBox();
  SetScrollLink(nullptr);
  SetDest(nullptr);
}

void TKvDestImage::FreeFlickBox() {
  delete FFlickBox;
  FFlickBox = nullptr;
}

void TKvDestImage::ResultChanged(const TKvSize& APixelAspect, int AZoom, TBitmap32* AResult, TKvBitmapList* AFrames,
                                 bool ABusy) {
  FreeFlickBox();
  if (AResult) {
    int W = AResult->GetWidth(), H = AResult->GetHeight();
    const int AX = APixelAspect.Width, AY = APixelAspect.Height;
    if (AX != AY && AX > 0 && AY > 0) {
      const int m = std::min(AX, AY);
      // Pixel aspect widens or heightens the shown size. For example, 320 × 200 with an aspect of
      // 1 : 2 gives m 1, W 640 and H 200.
      W = static_cast<int>(Round(double(W * AY) / m));
      H = static_cast<int>(Round(double(H * AX) / m));
    }
    if (!FZoomedPicture) FZoomedPicture = std::make_unique<TBitmap32>();
    ZoomToSize(W, H, *FZoomedPicture, *AResult, std::max(1, AZoom));
    FPicture = nullptr;
    SetPicture(FZoomedPicture.get());
    if (AFrames && AFrames->GetCount() > 0 && IsDwmFlushAvailable()) {
      // The animation is a child of the viewport, sized to the zoomed picture and placed over it
      // by PlaceFlickBox.
      FFlickBox = new TKvFlickBox(viewport(), W, H, AFrames, std::max(1, AZoom));
      // Double clicks on the box reach the same handler as double clicks on the view.
      FFlickBox->OnDblClick = [this] {
        if (OnDblClick) OnDblClick();
      };
      FFlickBox->show();
      FFlickBox->StartThread();
    }
    FBusy = false;
  } else {
    if (!ABusy) {
      SetPicture(nullptr);
      FZoomedPicture.reset();
    }
    FBusy = ABusy;
    // Progress restarts from zero for each new run.
    FProgressPosition = 0;
    FProgressMax = 0;
  }
  UpdateScrollBars();
  Invalidate();
  PlaceFlickBox();
}

void TKvDestImage::ProgressChanged(int AMax, int APosition) {
  FProgressMax = AMax;
  FProgressPosition = APosition;
  Invalidate();
}

void TKvDestImage::PlaceFlickBox() {
  if (!FFlickBox || !FPicture) return;
  // The box follows the picture's origin after a resize or scroll, so the animation stays over the
  // still picture.
  FFlickBox->move(PictureOrigin());
}

void TKvDestImage::resizeEvent(QResizeEvent* AEvent) {
  TKvBaseDestImage::resizeEvent(AEvent);
  PlaceFlickBox();
}

void TKvDestImage::ScrollBy(int ADX, int ADY) {
  TKvBaseDestImage::ScrollBy(ADX, ADY);
  PlaceFlickBox();
}

void TKvDestImage::mouseDoubleClickEvent(QMouseEvent* AEvent) {
  if (OnDblClick) OnDblClick();
  AEvent->accept();
}

// ---- flicker box ----

TKvFlickBox::TKvFlickBox(QWidget* AParent, int AWidth, int AHeight, TKvBitmapList* AFrames, int AZoom)
    : QWidget(AParent) {
  resize(AWidth * AZoom, AHeight * AZoom);
  // paintEvent covers every pixel, so Qt need not clear the box first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  for (int i = 0; AFrames && i < AFrames->GetCount(); ++i) {
    TKvBitmap* LFrame = AFrames->GetBitmap(i);
    std::unique_ptr<TBitmap32> LNative = LFrame->ToBitmap32(1, 1);
    auto LShown = std::make_unique<TBitmap32>();
    // Frames of the shown size are only zoomed; others are first scaled to AWidth × AHeight so
    // that every frame matches the box.
    if (LNative->GetWidth() == AWidth && LNative->GetHeight() == AHeight)
      ZoomBitmap32(*LShown, *LNative, AZoom);
    else
      ZoomToSize(AWidth, AHeight, *LShown, *LNative, AZoom);
    FFrames.push_back(std::move(LShown));
  }
}

TKvFlickBox::~TKvFlickBox() { StopThread(); }

int TKvFlickBox::FrameInterval() {
  double LRate = 60.0;
  if (QScreen* LScreen = QGuiApplication::primaryScreen())
    if (LScreen->refreshRate() >= 20) LRate = LScreen->refreshRate();
  // One frame per screen refresh: 60 Hz gives 17 ms and 144 Hz gives 7 ms. Rates below 20 are
  // ignored and 60 is used.
  return std::max(1, static_cast<int>(std::lround(1000.0 / LRate)));
}

void TKvFlickBox::StartThread() {
  // A running thread is stopped first, so at most one thread animates the box.
  StopThread();
  {
    std::lock_guard<std::mutex> LGuard(FLock);
    // The flag is reset under the lock the thread waits with.
    FTerminated = false;
  }
  FThread = std::thread([this] { Execute(); });
}

void TKvFlickBox::StopThread() {
  if (!FThread.joinable()) return;
  {
    std::lock_guard<std::mutex> LGuard(FLock);
    FTerminated = true;
  }
  // Notifying wakes the wait at once, so stopping does not wait out a frame interval.
  FWake.notify_all();
  FThread.join();
}

void TKvFlickBox::Execute() {
  const int LCount = GetFrameCount();
  const auto LInterval = std::chrono::milliseconds(FrameInterval());
  int i = 0;
  std::unique_lock<std::mutex> LGuard(FLock);
  while (!FTerminated) {
    // The wait releases the lock, and a stop request ends it early.
    FWake.wait_for(LGuard, LInterval, [this] { return FTerminated; });
    if (FTerminated || LCount == 0) continue;
    const int LIndex = i;
    // The GUI thread shows the frame; a box freed meanwhile drops the call.
    QMetaObject::invokeMethod(this, [this, LIndex] { ShowFrame(LIndex); }, Qt::QueuedConnection);
    // Frames cycle from the last back to the first.
    if (++i >= LCount) i = 0;
  }
}

void TKvFlickBox::ShowFrame(int AIndex) {
  // The range check guards against calls queued with an index that is no longer valid.
  if (AIndex < 0 || AIndex >= GetFrameCount()) return;
  FShown = AIndex;
  update();
}

void TKvFlickBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Before the first frame arrives, or for an invalid index, the box shows the window colour.
  if (FShown >= 0 && FShown < GetFrameCount())
    p.drawImage(0, 0, Bitmap32View(*FFrames[static_cast<size_t>(FShown)]));
  else
    p.fillRect(rect(), palette().color(QPalette::Window));
}

void TKvFlickBox::mouseDoubleClickEvent(QMouseEvent* AEvent) {
  if (OnDblClick) OnDblClick();
  AEvent->accept();
}
