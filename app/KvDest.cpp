/*
 * Turns the source picture into a converted result in two stages, each run on a worker. The resize
 * stage fits a copy of the picture into the option's width and height with a Lanczos kernel, and
 * with a non-square pixel aspect also draws a larger display copy. The work stage runs the
 * engine's conversion on a copy of the fitted bitmap and of the options. Source and result
 * generation counters mark what a finished job belongs to, so output for an older picture or
 * setting is dropped. Invalidate starts the chain: each stage's end notice calls UpdateFitted or
 * UpdateResult again, and a 100 ms timer polls the shared progress while work runs.
 */
#include "app/KvDest.h"

#include <algorithm>

#include "app/KvControls.h"
#include "bitmap/B32.h"
#include "bitmap/B32_Resamplers.h"
#include "core/KvBitmap.h"
#include "core/KvDestProgress.h"
#include "core/KvImage.h"
#include "core/KvPalette.h"
#include "core/KvStream.h"
#include "core/KvThreadJobLoop.h"

namespace {

// How often the progress of a running conversion is shown.
constexpr int ProgressInterval = 100;
// Fill of every new fitted bitmap, so frame areas the placed picture does not cover start white
// with full alpha.
constexpr TColor32 OpaqueWhite = 0xFFFFFFFF;

// For example, a width of 100 in a frame of 320 gives left 110 and the span 110..210; a width of
// 400 gives left -40 and the span -40..360.
TRect CenteredRect(int AWidth, int AHeight, int AFrameWidth, int AFrameHeight) {
  // Integer division truncates toward zero, so a rectangle larger than the
  // frame gets a negative offset and is cropped on both sides.
  const int LLeft = (AFrameWidth - AWidth) / 2;
  const int LTop = (AFrameHeight - AHeight) / 2;
  return TRect{LLeft, LTop, LLeft + AWidth, LTop + AHeight};
}

// Where a source of ASourceW x ASourceH lands in a frame by placement mode.
TRect PlaceRect(TKvPosition APosition, double ASourceW, double ASourceH, int AFrameWidth, int AFrameHeight) {
  // Stretched ignores the source size; centred keeps the rounded source size unscaled;
  // fit-source-in-result shrinks or grows the source until it fits inside the frame; every other
  // position covers the frame, so the overhang is cropped.
  switch (APosition) {
    case poStretched:
      return TRect{0, 0, AFrameWidth, AFrameHeight};
    case poCentred:
      return CenteredRect(static_cast<int>(Round(ASourceW)), static_cast<int>(Round(ASourceH)), AFrameWidth,
                          AFrameHeight);
    case poFitSourceInResult: {
      const TKvSize LSize = FitSourceInResult(ASourceW, ASourceH, AFrameWidth, AFrameHeight);
      return CenteredRect(LSize.Width, LSize.Height, AFrameWidth, AFrameHeight);
    }
    default: {
      const TKvSize LSize = FitResultInSource(ASourceW, ASourceH, AFrameWidth, AFrameHeight);
      return CenteredRect(LSize.Width, LSize.Height, AFrameWidth, AFrameHeight);
    }
  }
}

// The fewest rows of a strip the fitting draws on a thread of its own, and
// the fewest pixels drawn in strips at all, counted in the larger of the
// source and the fit: the work goes with the source read as much as with
// the rows drawn. A screen-sized fit of a small picture is over in a
// millisecond, less than a first hand-over to the pooled threads costs
// (each strip takes its own row buffers); a large photograph reduced to a
// screen takes two.
constexpr int32_t DrawStripRows = 16;
// 2^18 = 262144 pixels, a 512 x 512 area.
constexpr int64_t DrawStripPixels = int64_t{1} << 18;

std::unique_ptr<TBitmap32> NewWhiteBitmap(int AWidth, int AHeight) {
  // Negative sizes become an empty bitmap. The blend mode is the bitmap's own, used when it is
  // later drawn onto another bitmap.
  auto LBitmap = std::make_unique<TBitmap32>(std::max(0, AWidth), std::max(0, AHeight));
  LBitmap->Clear(OpaqueWhite);
  LBitmap->SetDrawMode(dmBlend);
  return LBitmap;
}

void DrawPlaced(TBitmap32& ASource, TBitmap32& ADest, const TRect& ARect) {
  const TRect LSrcRect = ASource.BoundsRect();
  // Same size and a target that is exactly the source: the pixels are copied raw, with no
  // resampling, no draw mode and no clipping.
  if (ADest.GetWidth() == ASource.GetWidth() && ADest.GetHeight() == ASource.GetHeight() && ARect == LSrcRect) {
    std::copy_n(ASource.GetBits(), static_cast<size_t>(ASource.GetWidth()) * static_cast<size_t>(ASource.GetHeight()),
                ADest.GetBits());
    return;
  }
  // Nothing to draw: the destination keeps its white fill.
  if (ARect.Width() <= 0 || ARect.Height() <= 0 || LSrcRect.Width() <= 0 || LSrcRect.Height() <= 0) return;
  if (ADest.Empty()) return;
  // The kernel resampler sums each destination row in integers from taps of
  // its own, so the rows can be drawn in strips on several threads and come
  // out the same. Every other case is drawn as one.
  auto* LKernel = dynamic_cast<TKernelResampler*>(ASource.GetResampler());
  const TDrawMode LMode = ASource.GetDrawMode();
  TRect LClip;
  // LClip is the destination clip ∩ its bounds ∩ the target: the only rows and columns written.
  IntersectRect(LClip, ADest.GetClipRect(), ADest.BoundsRect());
  IntersectRect(LClip, LClip, ARect);
  // Falls back to one plain draw when no kernel is set, the mode is custom, nothing would show,
  // nothing is scaled, or the work is small. Example: a 640 x 480 clip from a 320 x 240 source
  // gives max(307200, 76800) = 307200 ≥ 262144, so it is drawn in strips; 256 x 256 from 200 x 200
  // gives 65536 and is drawn as one.
  if (!LKernel || LMode == dmCustom || ASource.Empty() || ADest.GetMeasuringMode() ||
      (LMode == dmBlend && ASource.GetMasterAlpha() == 0) ||
      (ARect.Width() == LSrcRect.Width() && ARect.Height() == LSrcRect.Height()) ||
      std::max(int64_t(LClip.Width()) * LClip.Height(), int64_t(LSrcRect.Width()) * LSrcRect.Height()) <
          DrawStripPixels) {
    ASource.DrawToRect(&ADest, ARect, LSrcRect);
    return;
  }
  // Every strip has the same columns: their taps are built once.
  const TKernelColumns LColumns(LKernel->GetKernel(), ARect, LClip, LSrcRect);
  // Chunk rows are counted from the top of the clip, so each strip is offset by LClip.Top.
  KvFor(LClip.Height(), DrawStripRows, nullptr, [&](const TKvChunk& ARows) {
    const TRect LStrip{LClip.Left, LClip.Top + int(ARows.First), LClip.Right, LClip.Top + int(ARows.End)};
    LKernel->Resample(&ADest, ARect, LStrip, &ASource, LSrcRect, LMode, ASource.GetOnPixelCombine(), LColumns);
  });
  // The change is reported once for the whole target, after all strips are drawn.
  ADest.AreaChanged(ARect, AREA_INFO_RECT);
}

// The worker gets its own pixels, not the source document's bitmap.
std::unique_ptr<TBitmap32> CopyBitmap(TBitmap32& ASource) {
  auto LCopy = std::make_unique<TBitmap32>();
  LCopy->Assign(&ASource);
  return LCopy;
}

std::unique_ptr<TKvPalette256> CopyPalette(const TKvPalette256* APalette) {
  // A missing or empty palette is passed to the job as no palette at all.
  if (!APalette || APalette->Count == 0) return nullptr;
  auto LCopy = std::make_unique<TKvPalette256>();
  LCopy->Assign(APalette);
  return LCopy;
}

// The picture a result shows, read from its pixel memory through the memory's
// own colour table, as the toolkit shows a device-independent bitmap.
std::unique_ptr<TBitmap32> PictureOfDIB(const TKvDIBSection& ADib) {
  auto LPicture = std::make_unique<TBitmap32>(ADib.Width, ADib.Height);
  for (int y = 0; y < ADib.Height; ++y) {
    // DIB rows are stored bottom up: row y of the picture is memory row Height-1-y.
    const uint8_t* LRow = ADib.Bits.data() + static_cast<size_t>(ADib.Height - 1 - y) * ADib.Stride;
    TColor32* LOut = LPicture->GetScanLine(y);
    for (int x = 0; x < ADib.Width; ++x) {
      uint32_t LColor = 0;
      // 24- and 32-bit pixels are stored blue, green, red in that byte order.
      if (ADib.BitCount == 24 || ADib.BitCount == 32) {
        const uint8_t* P = LRow + x * (ADib.BitCount / 8);
        LColor = (uint32_t(P[2]) << 16) | (uint32_t(P[1]) << 8) | P[0];
      } else {
        int LIndex = 0;
        // 1-bit takes the top bit first, so x = 10 reads byte 1, bit 5; 4-bit takes the high
        // nibble for even x.
        if (ADib.BitCount == 1)
          LIndex = (LRow[x >> 3] >> (7 - (x & 7))) & 1;
        else if (ADib.BitCount == 4)
          LIndex = (LRow[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
        else
          LIndex = LRow[x];
        // An index past the colour table stays black.
        if (static_cast<size_t>(LIndex) < ADib.ColorTable.size()) LColor = ADib.ColorTable[LIndex] & 0xFFFFFF;
      }
      // Every pixel is made opaque, whatever its memory held.
      LOut[x] = 0xFF000000u | LColor;
    }
  }
  return LPicture;
}

}  // namespace

// Averages each 2 x 2 block in linear RGB through TKvImage. An odd side drops its last row or
// column: 641 columns give 320, and column 640 is never read.
std::unique_ptr<TBitmap32> ShrinkToHalf(TBitmap32& ASource) {
  const int LWidth = ASource.GetWidth() / 2;
  const int LHeight = ASource.GetHeight() / 2;
  TKvImage LSource(ASource);
  TKvImage LTarget(LWidth, LHeight);
  for (int y = 0; y < LHeight; ++y)
    for (int x = 0; x < LWidth; ++x) {
      TKvLinRGBColor LSum{0, 0, 0};
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const TKvLinRGBColor& C = LSource.GetPixels(2 * x + dx, 2 * y + dy)->GetLinRGB();
          LSum.R += C.R;
          LSum.G += C.G;
          LSum.B += C.B;
        }
      LTarget.GetPixels(x, y)->InitLinRGB(LinRGBColor(LSum.R / 4, LSum.G / 4, LSum.B / 4));
    }
  return LTarget.ToBitmap32();
}

// Paints the four bands around ARect and makes the whole bitmap opaque. It returns false, changing
// nothing, for an empty bitmap or a rectangle covering it. An empty ARect paints everything.
// Example: 100 x 80 with ARect 10,5,90,75 paints rows 0..5 and 75..80 across the width, then
// columns 0..10 and 90..100 for rows 5..75. The colour's top byte is replaced by full alpha.
bool FillOutsideRect(TBitmap32& ABitmap, const TRect& ARect, int32_t AColor) {
  const int LW = ABitmap.GetWidth();
  const int LH = ABitmap.GetHeight();
  if (LW <= 0 || LH <= 0) return false;
  const bool LEmptyRect = ARect.Width() <= 0 || ARect.Height() <= 0;
  if (!LEmptyRect && ARect.Left <= 0 && ARect.Top <= 0 && ARect.Right >= LW && ARect.Bottom >= LH) return false;
  const TColor32 LColor = 0xFF000000u | (static_cast<uint32_t>(AColor) & 0xFFFFFFu);
  if (LEmptyRect) {
    ABitmap.FillRectS(0, 0, LW, LH, LColor);
  } else {
    ABitmap.FillRectS(0, 0, LW, ARect.Top, LColor);
    ABitmap.FillRectS(0, ARect.Bottom, LW, LH, LColor);
    ABitmap.FillRectS(0, ARect.Top, ARect.Left, ARect.Bottom, LColor);
    ABitmap.FillRectS(ARect.Right, ARect.Top, LW, ARect.Bottom, LColor);
  }
  ABitmap.ResetAlpha(255);
  return true;
}

// TKvDestResizeJob

TKvDestResizeJob::TKvDestResizeJob(TBitmap32& ASource, int AWidth, int AHeight, const TKvSize& APixelAspect,
                                   TKvPosition APosition, bool AWithDisplay)
    : FSource(ASource),
      FWidth(AWidth),
      FHeight(AHeight),
      FPixelAspect(APixelAspect),
      FPosition(APosition),
      FWithDisplay(AWithDisplay) {}

TKvDestResizeJob::~TKvDestResizeJob() = default;

void TKvDestResizeJob::Run() {
  // Non-positive aspect parts count as 1.
  const int LAX = std::max(1, FPixelAspect.Width);
  const int LAY = std::max(1, FPixelAspect.Height);
  const double LMax = std::max(LAX, LAY);
  const double LMin = std::min(LAX, LAY);
  // The kernel resampler lets DrawPlaced split the work into strips. The settings change only the
  // task's own copy of the picture.
  FSource.SetResamplerClassName("TKernelResampler");
  if (auto* LResampler = dynamic_cast<TKernelResampler*>(FSource.GetResampler()))
    LResampler->SetKernelClassName("TLanczosKernel");
  FSource.SetDrawMode(dmBlend);
  const int LSourceW = FSource.GetWidth();
  const int LSourceH = FSource.GetHeight();

  Fitted = NewWhiteBitmap(FWidth, FHeight);
  // The source is scaled so the axis with the larger aspect part keeps its length. With aspect
  // 2:1, a 320 x 200 picture is placed as 320 x 100.
  FittedRect = PlaceRect(FPosition, LSourceW * LAX / LMax, LSourceH * LAY / LMax, FWidth, FHeight);
  DrawPlaced(FSource, *Fitted, FittedRect);

  // Without display, DisplayRect and FittedDisplay stay unset.
  if (!FWithDisplay) return;
  DisplayRect = FittedRect;
  // Square pixels: no display copy is made, and SendFittedChanged shows Fitted instead.
  if (LAX == LAY) return;
  // The display frame stretches the other axis by LMax/LMin. With 2:1, a W x H frame becomes W x
  // 2H, and the unscaled 320 x 200 source is placed in it, restoring its shape.
  const int LDisplayW = static_cast<int>(Round(FWidth * LAY / LMin));
  const int LDisplayH = static_cast<int>(Round(FHeight * LAX / LMin));
  FittedDisplay = NewWhiteBitmap(LDisplayW, LDisplayH);
  DisplayRect = PlaceRect(FPosition, LSourceW, LSourceH, LDisplayW, LDisplayH);
  DrawPlaced(FSource, *FittedDisplay, DisplayRect);
}

// TKvDestWorkJob

TKvDestWorkJob::TKvDestWorkJob(const TKvDestEngineClass& AEngineClass, const TKvConvertArgs& AArgs)
    : BorderColor(AArgs.Options.BorderColor), FEngineClass(AEngineClass), FArgs(AArgs) {}

TKvDestWorkJob::~TKvDestWorkJob() = default;

void TKvDestWorkJob::Run() {
  // Outputs are cleared first, so a rerun cannot leave a previous result behind.
  Result.reset();
  Frames.reset();
  FArgs.Streams.reset();
  // The long routines the converter calls report here when it does not.
  const TKvDestProgressScope LScope(&FArgs.Progress);
  std::unique_ptr<TKvBitmap> LResult;
  try {
    LResult = FEngineClass.Convert(FArgs);
  } catch (...) {
    // A failed conversion leaves no native files; the exception still reaches the task's Error
    // through LaunchTask.
    FArgs.Streams.reset();
    throw;
  }
  if (LResult) {
    LResult->MirrorX = false;
    // The animation frames are taken out of the result. SendResultChanged shows them only while
    // flicker is on.
    Frames = LResult->ReleaseFrames();
  }
  Result = std::move(LResult);
}

namespace {

// Starts a stage's job on a worker; what the job raises is kept in the task.
// AOnEnded runs on the UI thread once the job has ended, while the task (and
// so the document that holds it) still is.
template <class TTask>
void LaunchTask(TKvWorkerLauncher& AWorkers, TTask& ATask, std::function<void()> AOnEnded) {
  // A pointer to the task is captured. It stays valid because each task stops its worker before
  // any other member goes. Exceptions are kept as exception_ptr so the UI thread can handle them
  // after the job ends.
  TTask* LTask = &ATask;
  ATask.Worker = AWorkers.Launch(
      [LTask] {
        try {
          LTask->Job->Run();
        } catch (...) {
          LTask->Error = std::current_exception();
        }
      },
      std::move(AOnEnded));
}

}  // namespace

// The stages' workers. A task stops its worker before anything else of it
// goes: the worker's end waits for the job and drops its end notice, so the
// data the job works on outlives it whatever order the members are in.

struct TKvDest::TResizeTask {
  // The source generation at launch; the fit is used only if it still matches.
  int32_t Generation = 0;
  // Position and aspect as launched; UpdateFitted stores them with the fit to detect a later stale
  // fit.
  TKvPosition Position = poFitSourceInResult;
  TKvSize PixelAspect;
  // The job draws from this copy by reference.
  std::unique_ptr<TBitmap32> Source;
  std::unique_ptr<TKvDestResizeJob> Job;
  std::exception_ptr Error;
  std::unique_ptr<TKvWorker> Worker;
  ~TResizeTask() { Worker.reset(); }
};

struct TKvDest::TWorkTask {
  // The result generation at launch; a different value cancels the work.
  int32_t Generation = 0;
  // Reaches the engine through the args; Cancel sets it.
  bool Abort = false;
  // Owned copies that the job's arguments refer to, so they must outlive the job.
  std::unique_ptr<TBitmap32> Bitmap;
  std::unique_ptr<TKvPalette256> Palette;
  std::unique_ptr<TKvPalette256> Palette2;
  std::unique_ptr<TKvDestEngineOptions> Options;
  std::unique_ptr<TKvStreamList> Streams;  // the job's native files
  std::unique_ptr<TKvDestWorkJob> Job;
  std::exception_ptr Error;
  std::unique_ptr<TKvWorker> Worker;
  ~TWorkTask() { Worker.reset(); }
  void Cancel() { RequestAbort(&Abort); }
};

// TKvDest

TKvDest::TKvDest(TKvTimerFactory& ATimers, TKvWorkerLauncher& AWorkers)
    : FTimers(ATimers),
      FWorkers(AWorkers),
      FResultPalette(std::make_unique<TKvPalette256>()),
      FProgress(std::make_unique<TKvDestProgress>()) {}

// Clients are told first, while the document is still whole. The timer goes before the tasks, so
// ShowProgress cannot run on a half-destroyed task. Work is cancelled before its task is dropped,
// so the wait for the worker can end early.
TKvDest::~TKvDest() {
  // Clients drop their links to a document that goes away.
  TObject* LSelf = this;
  FClients.Notify<IKvFreeNotification>([&](IKvFreeNotification& C) { C.FreeNotification(LSelf); });
  SetSource(nullptr);
  FProgressTimer.reset();
  FResizeTask.reset();
  if (FWorkTask) FWorkTask->Cancel();
  FWorkTask.reset();
}

// New options start from the document's placement, border colour and, when a picture is set, its
// size. BeginUpdate/EndUpdate batch these changes. The zoom factor follows the engine class, and
// everything is fitted and converted again.
void TKvDest::SetEngine(const TKvDestEngineClass& AClass) {
  FEngine.reset();
  FOptions.reset();
  FEngine = AClass.Create();
  FOptions = FEngine->CreateOptions();
  FOptions->BeginUpdate();
  FOptions->SetPosition(FPosition);
  FOptions->SetBorderColor(FBorderColor);
  if (FPicture) {
    FOptions->SetWidth(FPicture->GetWidth());
    FOptions->SetHeight(FPicture->GetHeight());
  }
  FOptions->EndUpdate();
  FZoomFactor = AClass.GetZoomFactor();
  Invalidate(true);
}

std::unique_ptr<TKvDestEngineUI> TKvDest::CreateUI() {
  if (!FEngine) return nullptr;
  return FEngine->CreateUI(FOptions.get());
}

// Only a change of source drops the old picture, its palettes and the fit. Setting a source where
// there was none invalidates nothing here.
void TKvDest::SetSource(TKvSource* ASource) {
  if (ASource == FSource) return;
  if (FSource) {
    FSource->RemoveClient(this);
    FSource = nullptr;
    FPicture = nullptr;
    FSourcePalette = nullptr;
    FSourcePalette2 = nullptr;
    DropFitted();
    Invalidate(true);
  }
  FSource = ASource;
  if (FSource) FSource->AddClient(this);
}

void TKvDest::FreeNotification(TObject* AComponent) {
  if (AComponent == FSource) SetSource(nullptr);
}

void TKvDest::SourceChanged(TBitmap32* APicture, TKvPalette256* APalette, TKvPalette256* APalette2) {
  // A resize still running for the previous picture no longer matches and is thrown away when it
  // ends.
  ++FSourceGeneration;
  FPicture = APicture;
  FSourcePalette = APalette;
  FSourcePalette2 = APalette2;
  DropFitted();
  Invalidate(true);
}

// Invalidate(false) keeps the fit. UpdateFitted still drops it if the options' size, placement or
// aspect no longer match. While FUpdateCount is above zero, no fit is started.
void TKvDest::EndUpdate() {
  --FUpdateCount;
  Invalidate(false);
}

void TKvDest::DropFitted() {
  FFitted.reset();
  FFittedDisplay.reset();
}

void TKvDest::FreeResult() {
  FPreview.reset();
  FResultBitmap.reset();
  FResultPalette->Clear();
  FStreams.reset();
  FFrames.reset();
}

// Ignored during the result palette notice, so a client reacting to it does not throw away the
// result just delivered. The new result generation makes running work stale. FFitFailed is cleared
// so a failed fit is tried again.
void TKvDest::Invalidate(bool AFittedToo) {
  if (FNotifying) return;
  ++FResultGeneration;
  FreeResult();
  FFitFailed = false;
  if (FPicture) {
    if (AFittedToo) SendFittedChanged(true);
    SendResultChanged(true);
    if (FUpdateCount == 0) UpdateFitted();
  } else {
    SendFittedChanged(false);
    SendResultChanged(false);
  }
}

TKvSize TKvDest::CurrentPixelAspect() const {
  // Pixels are square when forced or when no engine options exist yet.
  if (FSquarePixels || !FOptions) return TKvSize{1, 1};
  return FOptions->GetPixelAspectRatio();
}

void TKvDest::SendFittedChanged(bool ABusy) {
  // The display copy is shown only for a non-square aspect and when one exists.
  TBitmap32* LFitted = (FSquarePixels || !FFittedDisplay) ? FFitted.get() : FFittedDisplay.get();
  FClients.Notify<IKvDestClient>([&](IKvDestClient& C) { C.FittedChanged(FZoom, LFitted, ABusy); });
}

void TKvDest::SendResultChanged(bool ABusy) {
  const TKvSize LAspect = CurrentPixelAspect();
  TKvBitmapList* LFrames = FShowFlicker ? FFrames.get() : nullptr;
  FClients.Notify<IKvDestClient>(
      [&](IKvDestClient& C) { C.ResultChanged(LAspect, FZoom, ABusy ? nullptr : FPreview.get(), LFrames, ABusy); });
}

// A new client gets the current fitted picture at once, not only at the next change.
void TKvDest::AddClient(TObject* AClient) {
  FClients.Add(AClient);
  if (IKvDestClient* LClient = dynamic_cast<IKvDestClient*>(AClient)) {
    const bool LSquare = FSquarePixels || !FOptions;
    LClient->ResultChanged(LSquare ? TKvSize{1, 1} : FOptions->GetPixelAspectRatio(), FZoom,
                           LSquare ? FFitted.get() : FFittedDisplay.get(), nullptr, false);
  }
}

// Repaints only the bands around the placed picture in both bitmaps, with no new fit. A border
// change during work makes WorkIsCurrent false, so that result is dropped and UpdateResult
// converts again.
void TKvDest::SetBorderColor(int32_t AColor) {
  FBorderColor = AColor;
  if (!FFitted) return;
  FillOutsideRect(*FFitted, FFittedRect, AColor);
  if (FFittedDisplay) FillOutsideRect(*FFittedDisplay, FDisplayRect, AColor);
  SendFittedChanged(false);
}

void TKvDest::SetUserZoom(int A) {
  // Zoom is at least 1; the shown zoom is the user zoom times the engine's factor, e.g. 2 x 2 = 4.
  if (A <= 0) A = 1;
  if (A == FUserZoom) return;
  FUserZoom = A;
  SetZoom(A * FZoomFactor);
}

void TKvDest::SetZoom(int A) {
  // Only bitmaps that exist are sent again.
  if (A <= 0) A = 1;
  if (A == FZoom) return;
  FZoom = A;
  if (FFitted) SendFittedChanged(false);
  if (FPreview) SendResultChanged(false);
}

void TKvDest::SetSquarePixels(bool A) {
  if (A == FSquarePixels) return;
  FSquarePixels = A;
  if (FFitted) SendFittedChanged(false);
  if (FPreview) SendResultChanged(false);
}

void TKvDest::SetShowFlicker(bool A) {
  if (A == FShowFlicker) return;
  FShowFlicker = A;
  if (FFitted) SendFittedChanged(false);
  if (FPreview) SendResultChanged(false);
}

void TKvDest::UpdateFitted() {
  // A running fit is left alone: its end notice calls this method again. Finished then WaitFor
  // joins the worker before its output is read.
  if (FResizeTask) {
    if (!FResizeTask->Worker->Finished()) return;
    FResizeTask->Worker->WaitFor();
    if (FPicture && FResizeTask->Generation == FSourceGeneration) {
      TKvDestResizeJob& LJob = *FResizeTask->Job;
      if (FResizeTask->Error || !LJob.Fitted) {
        // A fit that fails is not tried again until something changes.
        FFitFailed = true;
        std::exception_ptr LError = FResizeTask->Error;
        // A job that ended without error but produced no bitmap is reported as an internal error.
        if (!LError) LError = std::make_exception_ptr(Exception("Internal error"));
        FResizeTask.reset();
        if (FOnError) FOnError(LError);
        return;
      }
      FFitted = std::move(LJob.Fitted);
      FFittedDisplay = std::move(LJob.FittedDisplay);
      FPosition = FResizeTask->Position;
      FPixelAspect = FResizeTask->PixelAspect;
      FFittedRect = LJob.FittedRect;
      FDisplayRect = LJob.DisplayRect;
      // The zoom is recomputed and the border colour repainted, which also notifies the clients.
      FZoom = FUserZoom * FZoomFactor;
      SetBorderColor(FOptions->BorderColor);
    }
    FResizeTask.reset();
  }
  if (!FPicture || !FOptions) {
    DropFitted();
    return;
  }
  // A placement chosen while the fit ran makes the fit stale as well.
  if (FFitted && (FOptions->GetWidth() != FFitted->GetWidth() || FOptions->GetHeight() != FFitted->GetHeight() ||
                  FOptions->Position != FPosition || !(FOptions->GetPixelAspectRatio() == FPixelAspect)))
    DropFitted();
  // A fit that is still valid goes straight to the conversion.
  if (FFitted) {
    UpdateResult();
    return;
  }
  if (FFitFailed) return;
  // Generated palettes belong to the old fit and are cleared before a new one is made.
  if (HasPaletteList()) PaletteList().RemoveGenerated();
  if (FOptions->GetPalette()->Generated) FOptions->GetPalette()->Clear();
  auto LTask = std::make_unique<TResizeTask>();
  LTask->Generation = FSourceGeneration;
  LTask->Position = FOptions->Position;
  LTask->PixelAspect = FOptions->GetPixelAspectRatio();
  LTask->Source = CopyBitmap(*FPicture);
  LTask->Job = std::make_unique<TKvDestResizeJob>(*LTask->Source, FOptions->GetWidth(), FOptions->GetHeight(),
                                                  LTask->PixelAspect, LTask->Position, true);
  // The task becomes the stage's only once its worker runs: a worker that
  // cannot be started leaves no task behind to wait for.
  LaunchTask(FWorkers, *LTask, [this] { UpdateFitted(); });
  FResizeTask = std::move(LTask);
}

void TKvDest::UpdateResult() {
  if (FWorkTask) {
    // Stale work is cancelled, but still waited for. Validity is read before the wait.
    if (FWorkTask->Generation != FResultGeneration) FWorkTask->Cancel();
    const bool LValid = WorkIsCurrent();
    // Still running: its end notice re-enters here.
    if (!FWorkTask->Worker->Finished()) return;
    FWorkTask->Worker->WaitFor();
    if (LValid) {
      TKvDestWorkJob& LJob = *FWorkTask->Job;
      FResultBitmap = std::move(LJob.Result);
      // Without a result handle, the preview is an empty bitmap. Being set, it keeps the check
      // further down from starting the same conversion again.
      FPreview = (FResultBitmap && FResultBitmap->GetHandle()) ? PictureOfDIB(*FResultBitmap->GetHandle())
                                                               : std::make_unique<TBitmap32>();
      FStreams = std::move(FWorkTask->Streams);
      FFrames = std::move(LJob.Frames);
      FResultPalette->Assign(FWorkTask->Options->GetPalette());
      const int LIndex = FWorkTask->Options->PaletteIndex;
      const int LSecondIndex = FWorkTask->Options->SecondPaletteIndex;
      SendResultChanged(false);
      // FNotifying makes Invalidate calls from clients during the palette notice do nothing; it is
      // reset on an exception too.
      FNotifying = true;
      try {
        FClients.Notify<IKvDestClient>(
            [&](IKvDestClient& C) { C.ResultPaletteChanged(FResultPalette.get(), LIndex, LSecondIndex); });
      } catch (...) {
        FNotifying = false;
        throw;
      }
      FNotifying = false;
    }
    FWorkTask.reset();
    // The timer stops once no work remains.
    if (FProgressTimer) FProgressTimer->SetEnabled(false);
  }
  if (!FPicture || !FFitted) {
    FreeResult();
    return;
  }
  // A preview means the result is done.
  if (FPreview) return;
  // The work gets copies of the fit and the options, so later UI edits cannot reach a running job.
  auto LOptions = FEngine->CreateOptions();
  LOptions->Assign(FOptions.get());
  StartWork(CopyBitmap(*FFitted), std::move(LOptions));
}

void TKvDest::StartWork(std::unique_ptr<TBitmap32> ABitmap, std::unique_ptr<TKvDestEngineOptions> AOptions) {
  auto LTask = std::make_unique<TWorkTask>();
  LTask->Generation = FResultGeneration;
  LTask->Options = std::move(AOptions);
  // Progress and the last-shown values start at zero for each job.
  FLastMax = 0;
  FLastPosition = 0;
  FProgress->SetProgress(0, 0);
  LTask->Bitmap = std::move(ABitmap);
  LTask->Palette = CopyPalette(FSourcePalette);
  LTask->Palette2 = CopyPalette(FSourcePalette2);
  // The arguments point into the task. Moving the task's unique_ptr into FWorkTask keeps the
  // pointed-to members in place.
  LTask->Job = std::make_unique<TKvDestWorkJob>(
      FEngine->ClassType(), TKvConvertArgs{&LTask->Abort, *LTask->Bitmap, LTask->Palette.get(),
                                           LTask->Palette2.get(), *LTask->Options, *FProgress, LTask->Streams});
  LaunchTask(FWorkers, *LTask, [this] { UpdateResult(); });
  FWorkTask = std::move(LTask);
  // The timer is made once and reused for later jobs.
  if (!FProgressTimer) {
    FProgressTimer = FTimers.CreateTimer();
    FProgressTimer->SetInterval(ProgressInterval);
    FProgressTimer->SetOnTimer([this] { ShowProgress(); });
  }
  FProgressTimer->SetEnabled(true);
}

bool TKvDest::WorkIsCurrent() const {
  // The border colour is part of validity, because a border change does not bump the generation.
  return FWorkTask && FPicture && FFitted && FWorkTask->Generation == FResultGeneration &&
         FWorkTask->Job->BorderColor == FBorderColor;
}

void TKvDest::ShowProgress() {
  // Clients are told only when the counts changed since the last tick.
  if (!WorkIsCurrent() || FWorkTask->Worker->Finished()) return;
  int LTotal = 0, LDone = 0;
  FProgress->GetProgress(LTotal, LDone);
  if (LTotal == FLastMax && LDone == FLastPosition) return;
  FLastMax = LTotal;
  FLastPosition = LDone;
  FClients.Notify<IKvDestProgressClient>([&](IKvDestProgressClient& C) { C.ProgressChanged(LTotal, LDone); });
}

bool TKvDest::CanPaste(const TnoxShellDataOffer& AOffer) {
  return TnoxShellDataObjectBitmapFormatHelper::CanLoadFrom(AOffer);
}

void TKvDest::PasteResult(const TnoxShellDataOffer& AOffer) {
  // Refused while either stage runs or before a fit exists.
  if (FResizeTask || FWorkTask || !FEngine || !FFitted || !CanPaste(AOffer)) return;
  TnoxShellDataObjectBitmapFormatHelper LHelper;
  LHelper.LoadFrom(AOffer);
  std::unique_ptr<TnoxOfferBitmap> LOffered = LHelper.DetachBitmap();
  // The pixel count must match the size before the pixels are copied.
  if (!LOffered || LOffered->Width <= 0 || LOffered->Height <= 0 ||
      static_cast<int64_t>(LOffered->Width) * LOffered->Height != static_cast<int64_t>(LOffered->Pixels.size()))
    return;
  // Accepted sizes: twice the fit, halved by ShrinkToHalf (e.g. 640 x 400 for a 320 x 200 fit), or
  // the current result's size.
  const bool LDouble = LOffered->Width == 2 * FFitted->GetWidth() && LOffered->Height == 2 * FFitted->GetHeight();
  const bool LSame = FResultBitmap && LOffered->Width == FResultBitmap->Width &&
                     LOffered->Height == FResultBitmap->Height;
  if (!LDouble && !LSame) return;
  auto LPicture = std::make_unique<TBitmap32>(LOffered->Width, LOffered->Height);
  // Every pasted pixel is made opaque.
  for (size_t i = 0; i < LOffered->Pixels.size(); ++i) LPicture->GetBits()[i] = 0xFF000000u | LOffered->Pixels[i];
  if (LDouble) LPicture = ShrinkToHalf(*LPicture);
  // The new generation makes any earlier result stale. Clients see busy before the work starts.
  ++FResultGeneration;
  FreeResult();
  SendResultChanged(true);
  auto LOptions = FEngine->CreateOptions();
  LOptions->Assign(FOptions.get());
  // Lightness and saturation fixes, dithering and HAM previous lines are turned off for the
  // conversion of the pasted picture.
  LOptions->SetLightnessFix(0);
  LOptions->SetSaturationFix(0);
  LOptions->SetDitherMethod(dmNone);
  LOptions->SetHAMPrevLines(0);
  StartWork(std::move(LPicture), std::move(LOptions));
}
