/*
 * Resampling for 32-bit bitmaps: point samplers that return a colour at integer, 16.16 fixed or
 * float coordinates, the filter kernels they weigh with, and the transfers that copy, stretch or
 * resample a source rectangle into a destination under a draw mode. BlockTransfer and
 * StretchTransfer clip the rectangles and either copy rows or hand the work to a resampler's
 * Resample: nearest (column and row maps), linear (bilinear), draft (box averages) or kernel
 * (separable, two integer passes). The separable path builds per-axis tap maps whose weights add
 * up to 256, sums a vertical pass into a band of 32-bit entries and then a horizontal pass, and
 * packs the result. The inner pixel routines are reached through function pointers bound once by
 * processor features, and the class lists are built once at start-up. Point sampling needs
 * PrepareSampling first, since it caches the clip rectangle, the outer colour and the weight
 * table, and FinalizeSampling after.
 */
#include "bitmap/B32_Resamplers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numeric>

#include "bitmap/B32_Blend.h"
#include "bitmap/B32_Bindings.h"
#include "bitmap/B32_Gamma.h"
#include "bitmap/B32_LowLevel.h"
#include "bitmap/B32_Math.h"
#include "bitmap/B32_System.h"
#include "bitmap/B32_UnitInit.h"
#include "rtl/KvLargeBlocks.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr double kPi = 3.14159265358979323846;

// Rounds a double-precision intermediate to single precision.
inline float S(double V) { return static_cast<float>(V); }

// Published properties built from a getter and a setter of class K.
template <class K>
TPropInfo FloatProp(const char* Name, float (K::*Get)() const, void (K::*Set)(float)) {
  // The getter calls Get through a dynamic_cast of the object to K and widens the result to
  // double; the setter takes the double out of the variant and rounds it to single precision with
  // S. The object handed to either lambda must be a K, because the cast result is used directly.
  return TPropInfo{Name, tkFloat,
                   [Get](const TObject* O) { return TPropValue(double((dynamic_cast<const K*>(O)->*Get)())); },
                   [Set](TObject* O, const TPropValue& V) { (dynamic_cast<K*>(O)->*Set)(S(std::get<double>(V))); },
                   {}};
}

template <class K, class TInt>
TPropInfo IntProp(const char* Name, TInt (K::*Get)() const, void (K::*Set)(TInt)) {
  // Integer properties travel as int64_t and are narrowed back to TInt with static_cast when
  // written.
  return TPropInfo{Name, tkInteger,
                   [Get](const TObject* O) { return TPropValue(int64_t((dynamic_cast<const K*>(O)->*Get)())); },
                   [Set](TObject* O, const TPropValue& V) {
                     (dynamic_cast<K*>(O)->*Set)(static_cast<TInt>(std::get<int64_t>(V)));
                   },
                   {}};
}

// An enumeration property, read and written as its value names.
template <class K, class TEnum, size_t N>
TPropInfo EnumProp(const char* Name, TEnum (K::*Get)() const, void (K::*Set)(TEnum),
                   const std::array<const char*, N>& Names) {
  // Reading uses the enum's value as an index into Names, so each value must be below N. Writing
  // compares the given string with each name in order and passes the first matching index on as
  // the enum; for example "pamWrap" becomes value 2. A name not in the list throws EPropertyError
  // that quotes the value and the property.
  return TPropInfo{Name, tkEnumeration,
                   [Get, Names](const TObject* O) {
                     return TPropValue(std::string(Names[static_cast<size_t>((dynamic_cast<const K*>(O)->*Get)())]));
                   },
                   [Set, Names, Name](TObject* O, const TPropValue& V) {
                     const std::string& Str = std::get<std::string>(V);
                     for (size_t I = 0; I < N; ++I)
                       if (Str == Names[I]) {
                         (dynamic_cast<K*>(O)->*Set)(static_cast<TEnum>(I));
                         return;
                       }
                     throw EPropertyError(std::string("Invalid property value '") + Str + "' for " + Name);
                   },
                   {}};
}

// Both lists are in the order of their enum values, since EnumProp turns a value into a list index
// and back.
const std::array<const char*, 4> kPixelAccessModeNames = {"pamUnsafe", "pamSafe", "pamWrap", "pamTransparentEdge"};
const std::array<const char*, 3> kKernelModeNames = {"kmDynamic", "kmTableNearest", "kmTableLinear"};

}  // namespace

// ---------------------------------------------------------------------------
// TCustomSampler

TColor32 TCustomSampler::GetSampleInt(int32_t X, int32_t Y) {
  // Shifts the integer coordinates into 16.16 fixed point through uint32_t, so a negative
  // coordinate is shifted without undefined behaviour: X = 3 gives 196608 and X = -1 gives -65536.
  return GetSampleFixed(static_cast<TFixed>(static_cast<uint32_t>(X) << 16),
                        static_cast<TFixed>(static_cast<uint32_t>(Y) << 16));
}

// The base forms only convert and pass the call on: fixed is divided by 65536 into float here, and
// float is multiplied by 65536 and rounded into fixed below. The resamplers in this file override
// the form they compute in.
TColor32 TCustomSampler::GetSampleFixed(TFixed X, TFixed Y) {
  return GetSampleFloat(static_cast<float>(X / 65536.0), static_cast<float>(Y / 65536.0));
}

TColor32 TCustomSampler::GetSampleFloat(float X, float Y) {
  return GetSampleFixed(static_cast<TFixed>(Round(static_cast<double>(X) * 65536)),
                        static_cast<TFixed>(Round(static_cast<double>(Y) * 65536)));
}

// A plain sampler has no limits, so its bounds are infinite on every side.
TFloatRect TCustomSampler::GetSampleBounds() {
  const float Inf = std::numeric_limits<float>::infinity();
  return TFloatRect{-Inf, -Inf, Inf, Inf};
}

// ---------------------------------------------------------------------------
// TCustomResampler

TCustomResampler* TCustomResamplerClass::CreateForBitmap(TCustomBitmap32* ABitmap) const {
  // Makes an instance through the class's Create, points it at ABitmap and, when a bitmap is
  // given, installs it as that bitmap's resampler; with a nil bitmap the resampler is returned
  // unattached.
  TCustomResampler* R = Create();
  R->SetBitmap(ABitmap);
  if (ABitmap) ABitmap->SetResampler(R);
  return R;
}

// A resampler's change is reported as a change of the bitmap it belongs to, if any.
void TCustomResampler::Changed() {
  if (FBitmap) FBitmap->Changed();
}

// Stores and reports only a real change, so setting the current mode again notifies nobody.
void TCustomResampler::SetPixelAccessMode(TPixelAccessMode Value) {
  if (Value != FPixelAccessMode) {
    FPixelAccessMode = Value;
    Changed();
  }
}

// Caches the bitmap's clip rectangle; the sample functions read FClipRect later, so this must run
// before sampling, and FBitmap must be set since it is dereferenced.
void TCustomResampler::PrepareSampling() { FClipRect = FBitmap->GetClipRect(); }

// Wrapping maps every coordinate back into the bitmap, so that mode alone has no bounds.
bool TCustomResampler::HasBounds() { return FPixelAccessMode != pamWrap; }

// In pamTransparentEdge the bounds grow by one pixel on each side, because samples up to a pixel
// outside the clip still carry the faded edge colour there (see the GetPixelTransparentEdge
// forms).
TFloatRect TCustomResampler::GetSampleBounds() {
  TFloatRect R = FloatRect(FBitmap->GetClipRect());
  if (FPixelAccessMode == pamTransparentEdge) InflateFloatRect(R, 1, 1);
  return R;
}

// Between resamplers the published properties are copied with CopyPublishedProperties; any other
// destination goes to the base class.
void TCustomResampler::AssignTo(TPersistent* Dest) const {
  if (dynamic_cast<TCustomResampler*>(Dest))
    CopyPublishedProperties(this, Dest);
  else
    TCustomSampler::AssignTo(Dest);
}

// The base resampler publishes only its pixel access mode, read and written by the names in
// kPixelAccessModeNames.
std::vector<TPropInfo> TCustomResampler::GetPublishedProperties() const {
  return {EnumProp("PixelAccessMode", &TCustomResampler::GetPixelAccessMode, &TCustomResampler::SetPixelAccessMode,
                   kPixelAccessModeNames)};
}

// ---------------------------------------------------------------------------
// Kernels

float Sinc(float X) {
  // Zero is handled first to avoid 0/0; elsewhere it returns sin(pi x)/(pi x) with pi x rounded to
  // float first, so Sinc(0.5) is about 0.6366 and Sinc(1) is only close to 0.
  if (X == 0) return 1;
  const float Y = S(static_cast<double>(X) * kPi);
  return S(std::sin(static_cast<double>(Y)) / Y);
}

// Kernel changes go to the observer, when one is set, rather than to a bitmap.
void TCustomKernel::Changed() {
  if (Observer) Observer->Changed();
}

void TCustomKernel::AssignTo(TPersistent* Dest) const {
  if (dynamic_cast<TCustomKernel*>(Dest))
    CopyPublishedProperties(this, Dest);
  else
    TPersistent::AssignTo(Dest);
}

// The default width is 3, with its reciprocal kept alongside so Window can multiply instead of
// divide.
TWindowedSincKernel::TWindowedSincKernel() : FWidth(3), FWidthReciprocal(S(1.0 / 3.0)) {}

// The product Sinc times Window is symmetric, so both factors receive the absolute value; at and
// beyond the width the kernel is 0.
float TWindowedSincKernel::Filter(float Value) {
  const float T = std::fabs(Value);
  if (FWidth > T) return S(static_cast<double>(Sinc(T)) * Window(T));
  return 0;
}

// Widths above 16 are cut to 16, and the cached reciprocal is renewed with every accepted change.
void TWindowedSincKernel::SetWidth(float Value) {
  if (Value > 16) Value = 16;
  if (Value != FWidth) {
    FWidth = Value;
    FWidthReciprocal = S(1.0 / Value);
    Changed();
  }
}

// Publishes the width through FloatProp; subclasses extend this list with their own parameters.
std::vector<TPropInfo> TWindowedSincKernel::GetPublishedProperties() const {
  return {FloatProp("Width", &TWindowedSincKernel::Width, &TWindowedSincKernel::SetWidth)};
}

// Each kernel type gets a Class() that returns one function-local static class object, created on
// first call and named by the spelled type name; the registry below collects these objects.
#define KV_KERNEL_CLASS(T)                              \
  const TKernelClass& T::Class() {                      \
    static const TKernelClassOf<T> C(#T);               \
    return C;                                           \
  }

KV_KERNEL_CLASS(TBoxKernel)
KV_KERNEL_CLASS(TLinearKernel)
KV_KERNEL_CLASS(TCosineKernel)
KV_KERNEL_CLASS(TSplineKernel)
KV_KERNEL_CLASS(TCubicKernel)
KV_KERNEL_CLASS(TMitchellKernel)
KV_KERNEL_CLASS(TAlbrechtKernel)
KV_KERNEL_CLASS(TLanczosKernel)
KV_KERNEL_CLASS(TGaussianKernel)
KV_KERNEL_CLASS(TBlackmanKernel)
KV_KERNEL_CLASS(THannKernel)
KV_KERNEL_CLASS(THammingKernel)
KV_KERNEL_CLASS(TSinshKernel)
KV_KERNEL_CLASS(THermiteKernel)
#undef KV_KERNEL_CLASS

float TBoxKernel::Filter(float Value) { return (Value >= -0.5f && Value <= 0.5f) ? 1.0f : 0.0f; }

// A tent: 1 at 0 falling linearly to 0 at -1 and +1, so Filter(0.25) and Filter(-0.25) both give
// 0.75.
float TLinearKernel::Filter(float Value) {
  if (Value < -1) return 0;
  if (Value < 0) return S(static_cast<double>(Value) + 1);
  if (Value < 1) return S(1 - static_cast<double>(Value));
  return 0;
}

// A raised cosine (cos(pi x) + 1) / 2 inside (-1, 1): 1 at 0, 0.5 at 0.5, 0 from 1 outward.
float TCosineKernel::Filter(float Value) {
  if (std::fabs(Value) < 1) return S((std::cos(static_cast<double>(Value) * kPi) + 1) * 0.5);
  return 0;
}

// A piecewise cubic in t = |x|: t^3/2 - t^2 + 2/3 below 1 and (2 - t)^3/6 from 1 to 2. At 0 it
// gives 2/3 and both pieces meet at 1/6 when t = 1.
float TSplineKernel::Filter(float Value) {
  const float T = S(std::fabs(static_cast<double>(Value)));
  if (T < 1) {
    const float T2 = S(static_cast<double>(T) * T);
    return S(static_cast<double>(T2) * 0.5 * T - T2 + 2.0 / 3.0);
  }
  if (T < 2) {
    const float U = S(2.0 - T);
    return S(static_cast<double>(U) * U * (1.0 / 6.0) * U);
  }
  return 0;
}

// A piecewise cubic with parameter A = FCoeff: (A + 2)t^3 - (A + 3)t^2 + 1 below 1 and A(t^3 -
// 5t^2 + 8t - 4) from 1 to 2. For any A it is 1 at 0 and 0 at 1 and 2; the sign of A decides the
// negative lobes.
float TCubicKernel::Filter(float Value) {
  const double A = FCoeff;
  const float T = S(std::fabs(static_cast<double>(Value)));
  const float T2 = S(static_cast<double>(T) * T);
  const float T3 = S(static_cast<double>(T2) * T);
  if (T < 1) return S((A + 2) * T3 - (A + 3) * T2 + 1);
  if (T < 2) return S(A * (T3 - 5.0 * T2 + 8.0 * T - 4));
  return 0;
}

void TCubicKernel::SetCoeff(float Value) {
  if (Value != FCoeff) {
    FCoeff = Value;
    Changed();
  }
}

std::vector<TPropInfo> TCubicKernel::GetPublishedProperties() const {
  return {FloatProp("Coeff", &TCubicKernel::Coeff, &TCubicKernel::SetCoeff)};
}

// Fixed cubic pieces (21t^3 - 36t^2 + 16)/18 and (-7t^3 + 36t^2 - 60t + 32)/18: about 0.889 at 0,
// both pieces giving 1/18 at t = 1, and 0 at t = 2.
float TMitchellKernel::Filter(float Value) {
  const float T = S(std::fabs(static_cast<double>(Value)));
  const float T2 = S(static_cast<double>(T) * T);
  const float T3 = S(static_cast<double>(T2) * T);
  if (T < 1) return S((21.0 * T3 - 36.0 * T2 + 16) / 18);
  if (T < 2) return S((-7.0 * T3 + 36.0 * T2 - 60.0 * T + 32) / 18);
  return 0;
}

namespace {

// Rows 2..11 of the Albrecht window coefficients; each row sums to 1.
const double kAlbrechtCoefs[10][11] = {
    {0.5383553946707251, 0.4616446053292749},
    {0.346100822018625, 0.497340635096738, 0.156558542884637},
    {0.226982412792069, 0.457254070828427, 0.273199027957384, 0.0425644884221201},
    {0.14894260601583, 0.386001173639176, 0.340977403214053, 0.1139879604246, 0.0100908567063414},
    {0.0971676200107429, 0.308845222524055, 0.362623371437917, 0.188953325525116, 0.0402095714148751,
     0.0022008890872942},
    {0.0639644241143904, 0.239938645993528, 0.350159563238205, 0.247741118970808, 0.085438256055858,
     0.0123202033692932, 0.000437788257917735},
    {0.0421072107042137, 0.182076226633776, 0.317713781059942, 0.284438001373442, 0.136762237777383,
     0.0334038053504025, 0.00341677216705768, 8.19649337831348e-05},
    {0.0276143731612611, 0.135382228758844, 0.275287234472237, 0.298843335317801, 0.185319330279284,
     0.0648884482549063, 0.0117641910285655, 0.000885987580106899, 1.48711469943406e-05},
    {0.0179908225352538, 0.098795958606521, 0.229883817001211, 0.294113019095183, 0.224338977814325,
     0.103248806248099, 0.0275674109448523, 0.00383958622947123, 0.000218971708430106, 2.62981665347889e-06},
    {0.0118717127796602, 0.0719533651951142, 0.187887160922585, 0.275808174097291, 0.248904243244464,
     0.141729867200712, 0.0502002976228256, 0.0104589649084984, 0.0011361511274166, 4.96285981703436e-05,
     4.3430326268572e-07},
};

}  // namespace

// A new Albrecht kernel starts with 7 terms, which copies the matching row of the table.
TAlbrechtKernel::TAlbrechtKernel() { SetTerms(7); }

// The term count is held to 2..11; the buffer is zeroed and row Value - 2 copied with its first
// Value entries, so 3 terms take row 1 and its three coefficients.
void TAlbrechtKernel::SetTerms(int32_t Value) {
  Value = std::clamp(Value, 2, 11);
  if (Value != FTerms) {
    FTerms = Value;
    std::fill(std::begin(FCoefPointer), std::end(FCoefPointer), 0.0);
    std::copy(kAlbrechtCoefs[Value - 2], kAlbrechtCoefs[Value - 2] + Value, FCoefPointer);
  }
}

// Evaluates the window as a polynomial in c = cos(pi x / width) by Horner's rule, starting from
// the highest coefficient: R = coef[n-1], then R = R * c + coef[k] down to k = 0. At x = 0, c is 1
// and R is the row's sum.
float TAlbrechtKernel::Window(float Value) {
  const float C = S(std::cos(kPi * Value * FWidthReciprocal));
  float R = S(FCoefPointer[FTerms - 1]);
  for (int K = FTerms - 2; K >= 0; --K) R = S(static_cast<double>(R) * C + FCoefPointer[K]);
  return R;
}

// Adds the term count after the inherited Width property.
std::vector<TPropInfo> TAlbrechtKernel::GetPublishedProperties() const {
  std::vector<TPropInfo> P = TWindowedSincKernel::GetPublishedProperties();
  P.push_back(IntProp("Terms", &TAlbrechtKernel::Terms, &TAlbrechtKernel::SetTerms));
  return P;
}

// The window is Sinc(x / width): 1 at the centre and 0 at the width; with width 3, x = 1.5 gives
// Sinc(0.5), about 0.637.
float TLanczosKernel::Window(float Value) {
  return Sinc(S(static_cast<double>(Value) * FWidthReciprocal));
}

// Sigma starts at 1.33, with -ln 2 / sigma cached for Window.
TGaussianKernel::TGaussianKernel() : FSigma(1.33f), FSigmaReciprocalLn2(S(-std::log(2.0) / 1.33f)) {}

// Zero is refused, since it would divide by zero in the cached factor, and an unchanged value
// reports nothing.
void TGaussianKernel::SetSigma(float Value) {
  if (Value != FSigma && Value != 0) {
    FSigma = Value;
    FSigmaReciprocalLn2 = S(-std::log(2.0) / Value);
    Changed();
  }
}

// exp(x^2 * (-ln 2 / sigma)) is 2 to the power -x^2/sigma: the window halves where x^2 equals
// sigma, near x = 1.153 for sigma 1.33.
float TGaussianKernel::Window(float Value) {
  return S(std::exp(static_cast<double>(Value) * Value * FSigmaReciprocalLn2));
}

std::vector<TPropInfo> TGaussianKernel::GetPublishedProperties() const {
  std::vector<TPropInfo> P = TWindowedSincKernel::GetPublishedProperties();
  P.push_back(FloatProp("Sigma", &TGaussianKernel::Sigma, &TGaussianKernel::SetSigma));
  return P;
}

// With c = cos(pi x / width) the window is 0.34 + 0.5c + 0.16c^2: 1 at the centre and 0.34 - 0.5 +
// 0.16 = 0 at the width.
float TBlackmanKernel::Window(float Value) {
  const float C = S(std::cos(kPi * Value * FWidthReciprocal));
  return S(0.34 + 0.5 * C + 0.16 * static_cast<double>(C) * C);
}

// Falls from 1 at the centre to 0.5 - 0.5 = 0 at the width.
float THannKernel::Window(float Value) {
  return S(0.5 + 0.5 * std::cos(kPi * Value * FWidthReciprocal));
}

// Falls from 1 at the centre to 0.54 - 0.46 = 0.08 at the width, so it never quite reaches 0.
float THammingKernel::Window(float Value) {
  return S(0.54 + 0.46 * std::cos(kPi * Value * FWidthReciprocal));
}

// Returns coeff * sin(pi x) / sinh(coeff * pi * x), with sinh built from two exponentials and
// value 1 at x = 0 as its limit. Filter itself applies no width cut-off.
float TSinshKernel::Filter(float Value) {
  if (Value == 0) return 1;
  const double V = static_cast<double>(FCoeff) * kPi * Value;
  const double Sinh = V == 0 ? 0 : (std::exp(V) - std::exp(-V)) / 2;
  return S(FCoeff * std::sin(kPi * Value) / Sinh);
}

void TSinshKernel::SetWidth(float Value) {
  if (Value != FWidth) {
    FWidth = Value;
    Changed();
  }
}

// A coefficient of 0 is refused, which keeps the sinh term in Filter away from 0 for every x other
// than 0.
void TSinshKernel::SetCoeff(float Value) {
  if (Value != FCoeff && Value != 0) {
    FCoeff = Value;
    Changed();
  }
}

std::vector<TPropInfo> TSinshKernel::GetPublishedProperties() const {
  return {FloatProp("Width", &TSinshKernel::Width, &TSinshKernel::SetWidth),
          FloatProp("Coeff", &TSinshKernel::Coeff, &TSinshKernel::SetCoeff)};
}

float THermiteKernel::Filter(float Value) {
  const float T = S((1.0 - FTension) * 0.5);
  const float B1 = S((1.0 + FBias) * T);
  const float B2 = S((1.0 - FBias) * T);
  const int64_t I = Floor(Value);
  const float F = S(std::fabs(static_cast<double>(I) - Value));
  const float F2 = S(static_cast<double>(F) * F);
  const float F3 = S(static_cast<double>(F2) * F);
  const float M0 = S(static_cast<double>(F3) - 2.0 * F2 + F);
  const float M1 = S(static_cast<double>(F3) - F2);
  const float A0 = S(-2.0 * F3 + 3.0 * F2);
  const float A1 = S(1.0 - A0);
  switch (I) {
    case -2: return S(static_cast<double>(M1) * B2);
    case -1: return S(A0 + static_cast<double>(M0) * B2 + static_cast<double>(M1) * (static_cast<double>(B1) - B2));
    case 0: return S(A1 + static_cast<double>(M0) * (static_cast<double>(B1) - B2) - static_cast<double>(M1) * B1);
    case 1: return S(-static_cast<double>(M0) * B1);
    default: return 0;
  }
}

// Bias and tension, like the other kernel setters, report only a real change.
void THermiteKernel::SetBias(float Value) {
  if (Value != FBias) {
    FBias = Value;
    Changed();
  }
}

void THermiteKernel::SetTension(float Value) {
  if (Value != FTension) {
    FTension = Value;
    Changed();
  }
}

std::vector<TPropInfo> THermiteKernel::GetPublishedProperties() const {
  return {FloatProp("Bias", &THermiteKernel::Bias, &THermiteKernel::SetBias),
          FloatProp("Tension", &THermiteKernel::Tension, &THermiteKernel::SetTension)};
}

// ---------------------------------------------------------------------------
// Class lists

namespace {

// The two class lists of this unit, built together.
struct TRegistry {
  TResamplerClassList Resamplers;
  TKernelClassList Kernels;
};

// Start-up of the unit: bindings first, then the classes in their order. It
// needs the units before it (registries, processor features) and does not
// start them itself, so it can run from the library's ordered start-up.
TRegistry& BuildRegistry() {
  // Runs once, through the initialisation of a function-local static, and the registry is kept for
  // the life of the process. The bindings are registered first so the bound pixel routines are set
  // before any resampler exists; then the four resamplers and the fourteen kernels are added in
  // list order.
  static TRegistry* R = [] {
    auto* Reg = new TRegistry();
    RegisterResamplerBindings();
    Reg->Resamplers.Add(&TNearestResampler::Class());
    Reg->Resamplers.Add(&TLinearResampler::Class());
    Reg->Resamplers.Add(&TDraftResampler::Class());
    Reg->Resamplers.Add(&TKernelResampler::Class());
    for (const TKernelClass* K :
         {&TBoxKernel::Class(), &TLinearKernel::Class(), &TCosineKernel::Class(), &TSplineKernel::Class(),
          &TCubicKernel::Class(), &TMitchellKernel::Class(), &TAlbrechtKernel::Class(), &TLanczosKernel::Class(),
          &TGaussianKernel::Class(), &TBlackmanKernel::Class(), &THannKernel::Class(), &THammingKernel::Class(),
          &TSinshKernel::Class(), &THermiteKernel::Class()})
      Reg->Kernels.Add(K);
    return Reg;
  }();
  return *R;
}

// The lists for callers outside start-up: the library first, then this unit.
TRegistry& Registry() {
  // Callers outside start-up bring up the library first, so the units this one needs are ready
  // before the lists are built.
  InitializeBitmapLibrary();
  return BuildRegistry();
}

}  // namespace

// The start-up entry builds the lists without starting the library, which the ordered start-up
// does itself.
void B32_Resamplers_Initialize() { BuildRegistry(); }

TResamplerClassList* ResamplerList() { return &Registry().Resamplers; }
TKernelClassList* KernelList() { return &Registry().Kernels; }
// Later registrations are appended after the built-in classes.
void RegisterResampler(const TCustomResamplerClass* AClass) { Registry().Resamplers.Add(AClass); }
void RegisterKernel(const TKernelClass* AClass) { Registry().Kernels.Add(AClass); }

// ---------------------------------------------------------------------------
// Mapping tables

namespace {

// One raw kernel tap: Pos is the clamped source index and Rounded is Round(Exact), in units where
// 256 is 1.0.
struct TRawTap {
  int32_t Pos;
  double Exact;  // the kernel weight before rounding, 256 = 1.0
  int32_t Rounded;
};

// The taps of every cluster of one axis in two arrays, a cluster's taps
// from Start[I] up to Start[I + 1]: the form the inner loops read, built in
// place rather than as a vector per cluster.
struct TFlatMap {
  std::vector<int32_t> Start;  // one entry more than clusters, or none
  std::vector<int32_t> Pos;
  std::vector<int32_t> Weight;

  // With no Start entry at all the map has no clusters; that is how an empty axis is reported.
  size_t Clusters() const { return Start.empty() ? 0 : Start.size() - 1; }
  void Add(int32_t APos, int32_t AWeight) {
    Pos.push_back(APos);
    Weight.push_back(AWeight);
  }
  void EndCluster() { Start.push_back(static_cast<int32_t>(Pos.size())); }
};

// Turns the raw taps of one cluster into integer weights that add up to 256
// and appends them to Map as its next cluster.
// The plain rule rounds each weight and lets the middle tap absorb the sum of
// the rounding errors. At large shrink ratios that sum grows well beyond one
// step (hundreds of tiny weights), so the middle tap would carry several times
// its share or even turn negative. When the plain rule leaves any weight a
// whole step or more from its exact normalised value, the weights are rounded
// by largest remainders instead: each one is its normalised value rounded down
// or up, so every weight stays within a step and none changes sign.
void FinishCluster(const std::vector<TRawTap>& Raw, double Center, int32_t SrcLo, int32_t SrcHi, TFlatMap& Map) {
  // Where this cluster starts in the flat arrays, so the cluster can be rewritten later by cutting
  // the arrays back to it.
  const size_t First = Map.Pos.size();
  // Starting at -256 makes Sum the excess of the kept weights over 256; taps that round to 0 are
  // not stored.
  int32_t Sum = -256;
  for (const TRawTap& T : Raw)
    if (T.Rounded != 0) {
      Map.Add(T.Pos, T.Rounded);
      Sum += T.Rounded;
    }
  const size_t Count = Map.Pos.size() - First;
  double Total = 0;
  for (const TRawTap& T : Raw) Total += T.Exact;
  // Nothing survived rounding and the exact weights do not add up to a positive total (the negated
  // test also catches NaN), so the cluster becomes one full-weight tap on the source pixel under
  // the centre, clamped into the source.
  if (Count == 0 && !(Total > 0)) {
    Map.Add(static_cast<int32_t>(std::clamp<int64_t>(Floor(Center), SrcLo, SrcHi - 1)), 256);
    Map.EndCluster();
    return;
  }
  // The middle kept tap absorbs the excess: three taps of 85 give Sum = 255 - 256 = -1, so the
  // middle one becomes 86 and the cluster adds up to 256.
  if (Sum != 0 && Count > 0) Map.Weight[First + (Count - 1) / 2] -= Sum;
  // Without a positive exact total there is nothing to normalise against, so the plain result
  // stands.
  if (!(Total > 0)) {
    Map.EndCluster();
    return;
  }
  // Norm scales the exact weights so they add up to exactly 256.
  const double Norm = 256.0 / Total;

  // Does the plain result stay within one step everywhere? Beyond a shrink
  // of about 1:500 every tap rounds to 0; the whole weight on the nearest
  // tap would turn the fit into point sampling, so that goes by remainders too.
  bool Good = Count > 0;
  // Walks the raw taps in order beside the stored weights; a tap dropped for rounding to 0 is
  // compared as weight 0.
  if (Good) {
    size_t K = First;
    for (const TRawTap& T : Raw) {
      int32_t W = 0;
      if (T.Rounded != 0) W = Map.Weight[K++];
      if (std::fabs(W - T.Exact * Norm) >= 1.0) {
        Good = false;
        break;
      }
    }
  }
  if (Good) {
    Map.EndCluster();
    return;
  }

  // Largest remainders: for normalised weights 85.4, 85.4 and 85.2 the floors add up to 255, the
  // deficit 1 goes to the first of the tied largest remainders (the sort is stable), and the
  // result is 86, 85, 85.
  const size_t N = Raw.size();
  std::vector<int32_t> W(N);
  std::vector<double> Rem(N);
  int32_t Floors = 0;
  for (size_t I = 0; I < N; ++I) {
    const double E = Raw[I].Exact * Norm;
    const double F = std::floor(E);
    W[I] = static_cast<int32_t>(F);
    Rem[I] = E - F;
    Floors += W[I];
  }
  int32_t Deficit = 256 - Floors;
  std::vector<size_t> Order(N);
  std::iota(Order.begin(), Order.end(), size_t{0});
  std::stable_sort(Order.begin(), Order.end(), [&](size_t A, size_t B) { return Rem[A] > Rem[B]; });
  // The deficit equals the sum of the remainders, so it is below N; a stray
  // unit from floating-point error still lands on the largest remainders.
  for (size_t K = 0; Deficit > 0; K = (K + 1) % N, --Deficit) ++W[Order[K]];
  // A negative deficit, from floating-point error, takes units back starting at the smallest
  // remainders.
  for (size_t K = 0; Deficit < 0; K = (K + 1) % N, ++Deficit) --W[Order[N - 1 - K]];

  // The plain-rule weights are cut away and the remainder weights written in their place, again
  // without zeros.
  Map.Pos.resize(First);
  Map.Weight.resize(First);
  for (size_t I = 0; I < N; ++I)
    if (W[I] != 0) Map.Add(Raw[I].Pos, W[I]);
  Map.EndCluster();
}

// The taps of one axis as BuildMappingTable makes them, flat.
TFlatMap BuildFlatMap(int32_t DstLo, int32_t DstHi, int32_t ClipLo, int32_t ClipHi, int32_t SrcLo, int32_t SrcHi,
                      TCustomKernel* Kernel) {
  TFlatMap Map;
  // A zero-width source or an empty clip gives a map with no Start entry, and so no clusters.
  const int32_t SrcW = SrcHi - SrcLo;
  const int32_t DstW = DstHi - DstLo;
  const int32_t ClipW = ClipHi - ClipLo;
  if (SrcW == 0 || ClipW <= 0) return Map;
  Map.Start.reserve(static_cast<size_t>(ClipW) + 1);
  Map.Start.push_back(0);
  // A single source column feeds every destination column at full weight.
  if (SrcW == 1) {
    for (int32_t I = 0; I < ClipW; ++I) {
      Map.Add(SrcLo, 256);
      Map.EndCluster();
    }
    return Map;
  }

  // Scale below 1 shrinks. For SrcW 200 and DstW 100, Scale is 0.5, Step 2, and a width-1 kernel
  // gets Radius 2.
  const float Scale = S(static_cast<double>(DstW) / SrcW);
  const float Width = Kernel->GetWidth();
  const float Step = S(1.0 / Scale);
  // When shrinking, the kernel is stretched by Step so that each output pixel covers all of the
  // source pixels it stands for.
  const float Radius = Scale < 1 ? S(static_cast<double>(Width) * Step) : Width;
  // Room for every tap a cluster can have, unless that is absurdly many.
  const double Taps = static_cast<double>(ClipW) * (2.0 * std::ceil(static_cast<double>(Radius)) + 3.0);
  // Reserving is skipped for extreme sizes, where the estimate could ask for far more memory than
  // the clusters use.
  if (Taps < double{1 << 22}) {
    Map.Pos.reserve(static_cast<size_t>(Taps));
    Map.Weight.reserve(static_cast<size_t>(Taps));
  }
  std::vector<TRawTap> Raw;
  // Taps beyond the source are clamped onto its edge pixel, so a cluster may hold the same
  // position twice and the border pixel counts double.
  auto AddTap = [&](int32_t J, float Arg, double Factor) {
    const double Exact = static_cast<double>(Kernel->Filter(Arg)) * Factor;
    Raw.push_back({std::clamp(J, SrcLo, SrcHi - 1), Exact, static_cast<int32_t>(Round(Exact))});
  };

  // Trace for Scale 0.5 with a linear kernel at the first column: Center = SrcLo + 0.5, taps
  // SrcLo-2 to SrcLo+3 at arguments 1.25, 0.75, 0.25, -0.25, -0.75, -1.25, weights 0, 32, 96, 96,
  // 32, 0 (factor 128), adding up to 256; SrcLo-1 is clamped onto SrcLo.
  if (Scale < 1) {
    for (int32_t I = 0; I < ClipW; ++I) {
      const int32_t X = ClipLo + I;
      // Pixel centres are aligned: the destination centre X + 0.5 maps through Step and is shifted
      // back by half a pixel. Enlarging with Step 0.5, X = DstLo gives Center = SrcLo - 0.25.
      const float Center = S(SrcLo + (X - DstLo + 0.5) * Step - 0.5);
      const int64_t Lo = Floor(static_cast<double>(Center) - Radius);
      const int64_t Hi = Ceil(static_cast<double>(Center) + Radius);
      Raw.clear();
      for (int64_t J = Lo; J <= Hi; ++J)
        AddTap(static_cast<int32_t>(J), S((static_cast<double>(Center) - J) * Scale), 256.0 * Scale);
      FinishCluster(Raw, Center, SrcLo, SrcHi, Map);
    }
  } else {
    // When enlarging or at equal size the kernel keeps its own width and arguments, and the factor
    // 256 makes 1.0 equal 256.
    for (int32_t I = 0; I < ClipW; ++I) {
      const int32_t X = ClipLo + I;
      const float Center = S(SrcLo + (X - DstLo + 0.5) * Step - 0.5);
      const int64_t Lo = Floor(static_cast<double>(Center) - Width);
      const int64_t Hi = Ceil(static_cast<double>(Center) + Width);
      Raw.clear();
      for (int64_t J = Lo; J <= Hi; ++J)
        AddTap(static_cast<int32_t>(J), S(static_cast<double>(Center) - J), 256.0);
      FinishCluster(Raw, Center, SrcLo, SrcHi, Map);
    }
  }
  return Map;
}

}  // namespace

TMappingTable BuildMappingTable(int32_t DstLo, int32_t DstHi, int32_t ClipLo, int32_t ClipHi,
                                int32_t SrcLo, int32_t SrcHi, TCustomKernel* Kernel) {
  // The same taps as the resample paths, re-expanded into one vector of position-weight pairs per
  // cluster.
  const TFlatMap Map = BuildFlatMap(DstLo, DstHi, ClipLo, ClipHi, SrcLo, SrcHi, Kernel);
  TMappingTable Result(Map.Clusters());
  for (size_t I = 0; I < Result.size(); ++I)
    for (int32_t T = Map.Start[I]; T < Map.Start[I + 1]; ++T)
      Result[I].push_back({Map.Pos[static_cast<size_t>(T)], Map.Weight[static_cast<size_t>(T)]});
  return Result;
}

// ---------------------------------------------------------------------------
// Combining one pixel or one run into the destination

namespace {

// Saturating conversion of a 64-bit edge to 32 bits.
inline int32_t Sat32(int64_t V) {
  // Clamps a 64-bit coordinate into the int32_t range instead of letting it wrap.
  return static_cast<int32_t>(std::clamp<int64_t>(V, INT32_MIN, INT32_MAX));
}

// The per-pixel combine of one transfer, chosen once per call.
struct TPixelCombiner {
  // Everything the per-pixel combine needs, read from the source once: the blend for its combine
  // mode, its master alpha and its outer colour.
  TDrawMode Mode;
  TColor32 OuterColor;
  uint32_t MasterAlpha;
  TBlendMemEx BlendMaster;
  const TPixelCombineEvent* Callback;

  TPixelCombiner(TCustomBitmap32* Src, TDrawMode AMode, const TPixelCombineEvent& CB)
      : Mode(AMode),
        OuterColor(Src->GetOuterColor()),
        MasterAlpha(Src->GetMasterAlpha()),
        BlendMaster(*PixelBlendMasterByMode[Src->GetCombineMode()]),
        Callback(&CB) {}

  // dmOpaque copies, dmBlend blends with the master alpha, dmCustom calls the callback, and
  // dmTransparent keeps the destination wherever the source equals the outer colour.
  inline void Put(TColor32 C, TColor32& D) const {
    switch (Mode) {
      case dmOpaque: D = C; break;
      case dmBlend: BlendMaster(C, D, MasterAlpha); break;
      case dmCustom: (*Callback)(C, D, MasterAlpha); break;
      case dmTransparent:
        if (C != OuterColor) D = C;
        break;
    }
  }

  // Combines a run of Count pixels: the line blends for dmBlend.
  void PutRun(const TColor32* S, TColor32* D, int32_t Count, TCombineMode CM) const {
    switch (Mode) {
      // Whole runs go to the line routines; a master alpha of 255 or more uses the span blend
      // without a master factor.
      case dmOpaque: MoveLongword(S, D, Count); break;
      case dmBlend:
        if (MasterAlpha >= 255)
          (*SpanBlendByMode[CM])(S, D, Count);
        else
          (*SpanBlendMasterByMode[CM])(S, D, Count, MasterAlpha);
        break;
      case dmCustom:
        for (int32_t I = 0; I < Count; ++I) (*Callback)(S[I], D[I], MasterAlpha);
        break;
      case dmTransparent:
        for (int32_t I = 0; I < Count; ++I)
          if (S[I] != OuterColor) D[I] = S[I];
        break;
    }
  }
};

// A nil bitmap on either side throws EBitmapException before anything is touched.
void CheckBitmaps(TCustomBitmap32* Dst, TCustomBitmap32* Src) {
  if (!Dst) throw EBitmapException("Destination bitmap is nil");
  if (!Src) throw EBitmapException("Source bitmap is nil");
}

}  // namespace

// ---------------------------------------------------------------------------
// Block transfer

void BlockTransferRows(TCustomBitmap32* Dst, const TRect& DstRect, TCustomBitmap32* Src, int32_t SrcX,
                       int32_t SrcY, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) {
  // Copies DstRect's rows from the source starting at SrcX, SrcY, stepping both pointers by their
  // bitmap widths, so rows are taken as contiguous with a stride of the width. The caller must
  // already have clipped both sides; an empty width does nothing.
  const int32_t Len = DstRect.Right - DstRect.Left;
  if (Len <= 0) return;
  const TPixelCombiner Comb(Src, CombineOp, CombineCallBack);
  const TCombineMode CM = Src->GetCombineMode();
  const TColor32* S = Src->GetPixelPtr(SrcX, SrcY);
  TColor32* D = Dst->GetPixelPtr(DstRect.Left, DstRect.Top);
  for (int32_t Y = DstRect.Top; Y < DstRect.Bottom; ++Y) {
    Comb.PutRun(S, D, Len, CM);
    S += Src->GetWidth();
    D += Dst->GetWidth();
  }
}

void BlockTransfer(TCustomBitmap32* Dst, int32_t DstX, int32_t DstY, TRect DstClip, TCustomBitmap32* Src,
                   TRect SrcRect, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) {
  CheckBitmaps(Dst, Src);
  // Empty bitmaps, or blending with a master alpha of 0, return before any area is reported.
  if (Dst->Empty() || Src->Empty() || (CombineOp == dmBlend && Src->GetMasterAlpha() == 0)) return;
  const int32_t SrcX = SrcRect.Left, SrcY = SrcRect.Top;
  // The destination clip is cut to the destination bitmap and the source rectangle to the source
  // bitmap, then moved by (DstX - SrcX, DstY - SrcY) into destination space and intersected with
  // the clip. Example: DstX 10, SrcRect starting at 0 and a clip starting at 15 read the source
  // from column 15 + 0 - 10 = 5.
  IntersectRect(DstClip, DstClip, Dst->BoundsRect());
  IntersectRect(SrcRect, SrcRect, Src->BoundsRect());
  OffsetIntRect(SrcRect, DstX - SrcX, DstY - SrcY);
  IntersectRect(DstClip, DstClip, SrcRect);
  if (IsRectEmpty(DstClip)) return;
  // In measuring mode no pixel is written, but the area is still reported.
  if (!Dst->GetMeasuringMode()) {
    // dmCustom without a callback falls back to an opaque copy rather than calling an empty
    // function.
    if (CombineOp == dmCustom && !CombineCallBack) CombineOp = dmOpaque;
    BlockTransferRows(Dst, DstClip, Src, DstClip.Left + SrcX - DstX, DstClip.Top + SrcY - DstY, CombineOp,
                      CombineCallBack);
  }
  Dst->AreaChanged(DstClip, AREA_INFO_RECT);
}

// ---------------------------------------------------------------------------
// Stretched transfer

void StretchTransfer(TCustomBitmap32* Dst, TRect DstRect, TRect DstClip, TCustomBitmap32* Src, TRect SrcRect,
                     TCustomResampler* Resampler, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) {
  CheckBitmaps(Dst, Src);
  if (IsRectEmpty(SrcRect)) return;
  // Parts of SrcRect outside the source are trimmed and DstRect is moved in proportion, using
  // scales taken from the untrimmed rectangles. Example: SrcRect.Left -10 with 100 source columns
  // stretched over 200 gives ScaleX 2, so DstRect.Left moves in by Ceil(20) = 20 and SrcRect.Left
  // becomes 0.
  if (SrcRect.Left < 0 || SrcRect.Top < 0 || SrcRect.Right > Src->GetWidth() || SrcRect.Bottom > Src->GetHeight()) {
    const float ScaleX = S(static_cast<double>(DstRect.Right - DstRect.Left) / (SrcRect.Right - SrcRect.Left));
    const float ScaleY = S(static_cast<double>(DstRect.Bottom - DstRect.Top) / (SrcRect.Bottom - SrcRect.Top));
    if (SrcRect.Left < 0) {
      DstRect.Left = Sat32(DstRect.Left + Ceil(-static_cast<double>(SrcRect.Left) * ScaleX));
      SrcRect.Left = 0;
    }
    if (SrcRect.Top < 0) {
      DstRect.Top = Sat32(DstRect.Top + Ceil(-static_cast<double>(SrcRect.Top) * ScaleY));
      SrcRect.Top = 0;
    }
    if (SrcRect.Right > Src->GetWidth()) {
      DstRect.Right = Sat32(DstRect.Right - Floor((static_cast<double>(SrcRect.Right) - Src->GetWidth()) * ScaleX));
      SrcRect.Right = Src->GetWidth();
    }
    if (SrcRect.Bottom > Src->GetHeight()) {
      DstRect.Bottom =
          Sat32(DstRect.Bottom - Floor((static_cast<double>(SrcRect.Bottom) - Src->GetHeight()) * ScaleY));
      SrcRect.Bottom = Src->GetHeight();
    }
  }
  // Checked after trimming, since trimming can empty the source rectangle.
  if (Src->Empty() || Dst->Empty() || (CombineOp == dmBlend && Src->GetMasterAlpha() == 0) ||
      IsRectEmpty(SrcRect))
    return;
  if (!Dst->GetMeasuringMode()) {
    IntersectRect(DstClip, DstClip, Dst->BoundsRect());
    IntersectRect(DstClip, DstClip, DstRect);
    if (IsRectEmpty(DstClip)) return;
    if (CombineOp == dmCustom && !CombineCallBack) CombineOp = dmOpaque;
    // Equal sizes need no resampling: rows are copied from the source offset by the clip's
    // position inside DstRect.
    if (SrcRect.Width() == DstRect.Width() && SrcRect.Height() == DstRect.Height())
      BlockTransferRows(Dst, DstClip, Src, SrcRect.Left + DstClip.Left - DstRect.Left,
                        SrcRect.Top + DstClip.Top - DstRect.Top, CombineOp, CombineCallBack);
    else
      Resampler->Resample(Dst, DstRect, DstClip, Src, SrcRect, CombineOp, CombineCallBack);
  }
  // The reported area is the whole trimmed DstRect rather than the clip, and it is reported in
  // measuring mode too.
  Dst->AreaChanged(DstRect, AREA_INFO_RECT);
}

// SrcRect must lie inside the source bitmap or an exception is thrown; the destination is clipped
// here.
void StretchNearest(TCustomBitmap32* Dst, TRect DstRect, TRect DstClip, TCustomBitmap32* Src, TRect SrcRect,
                    TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) {
  IntersectRect(DstClip, DstClip, Dst->BoundsRect());
  IntersectRect(DstClip, DstClip, DstRect);
  if (IsRectEmpty(DstClip)) return;
  if (SrcRect.Left < 0 || SrcRect.Top < 0 || SrcRect.Right > Src->GetWidth() || SrcRect.Bottom > Src->GetHeight())
    throw Exception("Invalid SrcRect");
  const int32_t SrcW = SrcRect.Width(), SrcH = SrcRect.Height();
  const int32_t DstW = DstRect.Width(), DstH = DstRect.Height();
  if (SrcW == DstW && SrcH == DstH) {
    BlockTransferRows(Dst, DstClip, Src, SrcRect.Left + DstClip.Left - DstRect.Left,
                      SrcRect.Top + DstClip.Top - DstRect.Top, CombineOp, CombineCallBack);
    return;
  }
  const int32_t ClipW = DstClip.Width();
  std::vector<int32_t> Map(static_cast<size_t>(ClipW));
  if (DstW < 2) {
    // Only the first entry is defined: a clip this narrow holds one column.
    std::fill(Map.begin(), Map.end(), (SrcRect.Left + SrcRect.Right - 1) / 2);
  } else {
    // Each destination column takes the source column its left edge falls in: SrcW 4 over DstW 8
    // gives ScaleX 0.5 and columns 0, 0, 1, 1, 2, 2, 3, 3.
    const float ScaleX = S(static_cast<double>(SrcW) / DstW);
    for (int32_t I = 0; I < ClipW; ++I)
      Map[static_cast<size_t>(I)] = std::clamp(
          static_cast<int32_t>(Trunc(SrcRect.Left + static_cast<double>(DstClip.Left + I - DstRect.Left) * ScaleX)),
          SrcRect.Left, SrcRect.Right - 1);
  }
  // With fewer than two destination rows the middle source row is used, as for columns above.
  const float ScaleY = DstH < 2 ? 0.0f : S(static_cast<double>(SrcH) / DstH);
  auto SourceRow = [&](int32_t J) {
    if (DstH < 2) return (SrcRect.Top + SrcRect.Bottom - 1) / 2;
    return std::clamp(
        static_cast<int32_t>(Trunc(SrcRect.Top + static_cast<double>(DstClip.Top + J - DstRect.Top) * ScaleY)),
        SrcRect.Top, SrcRect.Bottom - 1);
  };

  const int32_t* M = Map.data();
  int32_t OldRow = -1;
  // For opaque copies a destination row whose source row equals the previous one is copied from
  // the row just written; enlarging 2x vertically, every second row is such a copy.
  if (CombineOp == dmOpaque) {
    TColor32* Prev = nullptr;
    for (int32_t J = 0; J < DstClip.Height(); ++J) {
      const int32_t Row = SourceRow(J);
      TColor32* D = Dst->GetPixelPtr(DstClip.Left, DstClip.Top + J);
      if (Row == OldRow && Prev) {
        MoveLongword(Prev, D, ClipW);
      } else {
        const TColor32* SRow = Src->GetScanLine(Row);
        for (int32_t I = 0; I < ClipW; ++I) D[I] = SRow[M[I]];
      }
      Prev = D;
      OldRow = Row;
    }
    return;
  }
  // Other modes gather the mapped source pixels into Buffer, reused while the source row repeats,
  // and combine the whole run.
  const TPixelCombiner Comb(Src, CombineOp, CombineCallBack);
  const TCombineMode CM = Src->GetCombineMode();
  std::vector<TColor32> Buffer(static_cast<size_t>(ClipW));
  for (int32_t J = 0; J < DstClip.Height(); ++J) {
    const int32_t Row = SourceRow(J);
    if (Row != OldRow) {
      const TColor32* SRow = Src->GetScanLine(Row);
      for (int32_t I = 0; I < ClipW; ++I) Buffer[static_cast<size_t>(I)] = SRow[M[I]];
      OldRow = Row;
    }
    Comb.PutRun(Buffer.data(), Dst->GetPixelPtr(DstClip.Left, DstClip.Top + J), ClipW, CM);
  }
}

// ---------------------------------------------------------------------------
// Separable kernel resample

namespace {

// A channel sum is scaled by 65536, so the byte sits in bits 16-23 and the mask keeps it there.
// With RangeCheck, negative sums become 0 and sums above 255.0 become 255; without it the bits are
// masked as they are.
inline uint32_t PackChannel(int32_t V, bool RangeCheck) {
  if (RangeCheck) {
    if (V > 0xFF0000) return 0xFF0000;
    if (V < 0) return 0;
  }
  return static_cast<uint32_t>(V) & 0xFF0000u;
}

}  // namespace

// The cached horizontal taps of a TKernelColumns.
struct TKernelColumns::TMap {
  TFlatMap Taps;
};

// Builds the horizontal tap map once, for callers that resample repeatedly with the same
// horizontal extents.
TKernelColumns::TKernelColumns(TCustomKernel* Kernel, TRect DstRect, TRect DstClip, TRect SrcRect)
    : FKernel(Kernel),
      FDstLo(DstRect.Left),
      FDstHi(DstRect.Right),
      FClipLo(DstClip.Left),
      FClipHi(DstClip.Right),
      FSrcLo(SrcRect.Left),
      FSrcHi(SrcRect.Right),
      FMap(new TMap{BuildFlatMap(DstRect.Left, DstRect.Right, DstClip.Left, DstClip.Right, SrcRect.Left,
                                 SrcRect.Right, Kernel)}) {}

TKernelColumns::~TKernelColumns() = default;

// The cached map counts only when the kernel and all six horizontal edges match; otherwise null
// makes the caller build its own.
const TKernelColumns::TMap* TKernelColumns::For(const TCustomKernel* Kernel, const TRect& DstRect,
                                                const TRect& DstClip, const TRect& SrcRect) const {
  const bool Same = Kernel == FKernel && DstRect.Left == FDstLo && DstRect.Right == FDstHi &&
                    DstClip.Left == FClipLo && DstClip.Right == FClipHi && SrcRect.Left == FSrcLo &&
                    SrcRect.Right == FSrcHi;
  return Same ? FMap.get() : nullptr;
}

// Separable kernel resampling. Each axis gets a tap map with weights adding up to 256; a band of
// destination rows receives the vertical sums, one 32-bit entry per channel of each source column
// in use, then each row gets its horizontal sums. The result is packed, and every destination
// pixel passes through the combiner.
void SeparableResample(TCustomBitmap32* Dst, TRect DstRect, TRect DstClip, TCustomBitmap32* Src, TRect SrcRect,
                       TCustomKernel* Kernel, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack,
                       const TKernelColumns* Columns) {
  if (CombineOp == dmCustom && !CombineCallBack) CombineOp = dmOpaque;
  if (CombineOp == dmBlend && Src->GetMasterAlpha() == 0) return;
  const TKernelColumns::TMap* Built = Columns ? Columns->For(Kernel, DstRect, DstClip, SrcRect) : nullptr;
  // Always a copy, even when cached, because the positions are rebased below.
  TFlatMap FX = Built ? Built->Taps
                      : BuildFlatMap(DstRect.Left, DstRect.Right, DstClip.Left, DstClip.Right, SrcRect.Left,
                                     SrcRect.Right, Kernel);
  const TFlatMap FY = BuildFlatMap(DstRect.Top, DstRect.Bottom, DstClip.Top, DstClip.Bottom, SrcRect.Top,
                                   SrcRect.Bottom, Kernel);
  // An empty axis, such as an empty clip or a zero-width source, draws nothing.
  if (FX.Clusters() == 0 || FY.Clusters() == 0) return;
  const bool RangeCheck = Kernel->RangeCheck();

  // The range of source columns any horizontal tap reads; only these columns get a vertical sum.
  int32_t SpanLo = INT32_MAX, SpanHi = INT32_MIN;
  for (const int32_t P : FX.Pos) {
    SpanLo = std::min(SpanLo, P);
    SpanHi = std::max(SpanHi, P);
  }
  const int32_t SpanW = SpanHi - SpanLo + 1;
  // Rebased to the span: taps at source columns 40 to 52 become 0 to 12, the indexes of the band's
  // entries.
  for (int32_t& P : FX.Pos) P -= SpanLo;  // positions within the span
  const TPixelCombiner Comb(Src, CombineOp, CombineCallBack);
  const TAccumulateRowsProc Accumulate = AccumulateRows;
  const THorizontalSumsProc Horizontal = HorizontalSums;
  const int32_t ClipW = DstClip.Width();
  const int32_t ClipH = DstClip.Height();

  // The vertical pass of a band of destination rows is done strip by strip
  // of source columns, so the source rows that neighbouring destination rows
  // share are read from cache instead of memory. Integer sums make the order
  // of the passes invisible in the result.
  constexpr int32_t kBandRows = 16;
  constexpr int32_t kStripPixels = 256;
  // A band is at most 16 rows, or fewer for a shorter clip.
  const int32_t BandRows = std::min(kBandRows, ClipH);
  // Cleared band by band below.
  std::vector<TBufferEntry, TKvUninitAllocator<TBufferEntry>> Band(static_cast<size_t>(BandRows) *
                                                                   static_cast<size_t>(SpanW));
  std::vector<TBufferEntry> Sums(static_cast<size_t>(ClipW));

  for (int32_t J0 = 0; J0 < ClipH; J0 += BandRows) {
    const int32_t J1 = std::min(J0 + BandRows, ClipH);
    // The band memory is left uninitialised by its allocator and the vertical pass adds into it,
    // so each band starts at zero.
    std::memset(Band.data(), 0, Band.size() * sizeof(TBufferEntry));
    // Strips of at most 256 source columns per step.
    for (int32_t X0 = 0; X0 < SpanW; X0 += kStripPixels) {
      const int32_t N = std::min(kStripPixels, SpanW - X0);
      for (int32_t J = J0; J < J1; ++J) {
        // Buf views the band row as plain ints, four per pixel, which is why the accumulate count
        // below is N * 4.
        int32_t* Buf = &Band[static_cast<size_t>(J - J0) * static_cast<size_t>(SpanW) + static_cast<size_t>(X0)].B;
        // Bytes are blue, green, red, alpha: the order of a buffer entry.
        // Taps go four at a time (missing ones weigh 0).
        for (int32_t T = FY.Start[J]; T < FY.Start[J + 1]; T += 4) {
          // Up to four vertical taps per call; a missing one reads the first tap's row with weight
          // 0, so its pointer still points at a valid row.
          const uint8_t* Rows[4];
          int32_t Ws[4];
          for (int32_t Q = 0; Q < 4; ++Q) {
            const bool Has = T + Q < FY.Start[J + 1];
            const size_t Tap = static_cast<size_t>(Has ? T + Q : T);
            Rows[Q] = reinterpret_cast<const uint8_t*>(Src->GetPixelPtr(SpanLo + X0, FY.Pos[Tap]));
            Ws[Q] = Has ? FY.Weight[Tap] : 0;
          }
          Accumulate(Buf, Rows, Ws, N * 4);
        }
      }
    }
    // Horizontal pass and packing.
    for (int32_t J = J0; J < J1; ++J) {
      const TBufferEntry* Buffer = &Band[static_cast<size_t>(J - J0) * static_cast<size_t>(SpanW)];
      // Sums each destination column's horizontal taps over the band row into Sums, four ints per
      // column in blue, green, red, alpha order.
      Horizontal(Buffer, FX.Start.data(), FX.Pos.data(), FX.Weight.data(), ClipW, &Sums[0].B);
      TColor32* D = Dst->GetPixelPtr(DstClip.Left, DstClip.Top + J);
      for (int32_t I = 0; I < ClipW; ++I) {
        const TBufferEntry& E = Sums[static_cast<size_t>(I)];
        // Each sum carries 256 x 256 = 65536 per unit, so the packed byte sits in bits 16-23:
        // alpha shifts up 8, red stays, green shifts down 8 and blue down 16, giving ARGB.
        const TColor32 C = (PackChannel(E.A, RangeCheck) << 8) | PackChannel(E.R, RangeCheck) |
                           (PackChannel(E.G, RangeCheck) >> 8) | (PackChannel(E.B, RangeCheck) >> 16);
        Comb.Put(C, D[I]);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Bound pixel functions

namespace {

// The register combine of the blend unit mixes two pixels by a 0..255 weight.
constexpr TCombineReg CombineReg = MixPixels_Int;

}  // namespace

namespace {

// Blocks of more than 2^24 pixels: the 24-bit reciprocal would be 0 (a black
// average) and the 32-bit sums could wrap, so such blocks divide 64-bit sums.
constexpr uint64_t kReciprocalPixels = 0x1000000u;

// The 64-bit average for very large blocks: per-channel totals divided by the pixel count, rounded
// down.
TColor32 BlockAverageLarge(uint32_t Dlx, uint32_t Dly, intptr_t RowSrc, const TColor32* OffSrc) {
  uint64_t S[4] = {0, 0, 0, 0};
  const auto* Row = reinterpret_cast<const uint8_t*>(OffSrc);
  for (uint32_t Y = 0; Y < Dly; ++Y, Row += RowSrc) {
    const auto* P = reinterpret_cast<const TColor32*>(Row);
    for (uint32_t X = 0; X < Dlx; ++X)
      for (int C = 0; C < 4; ++C) S[C] += (P[X] >> (8 * C)) & 255;
  }
  const uint64_t N = uint64_t(Dlx) * Dly;
  TColor32 Result = 0;
  for (int C = 0; C < 4; ++C) Result |= static_cast<TColor32>(S[C] / N) << (8 * C);
  return Result;
}

}  // namespace

// Averages a block by multiplying each channel sum by R = 2^24 / (Dlx * Dly) and keeping bits
// 24-31 of the product. The block starts at OffSrc and RowSrc is the byte step between rows.
TColor32 BlockAverage_Pas(uint32_t Dlx, uint32_t Dly, intptr_t RowSrc, const TColor32* OffSrc) {
  if (uint64_t(Dlx) * Dly > kReciprocalPixels) return BlockAverageLarge(Dlx, Dly, RowSrc, OffSrc);
  uint32_t SB = 0, SG = 0, SR = 0, SA = 0;
  const auto* Row = reinterpret_cast<const uint8_t*>(OffSrc);
  for (uint32_t Y = 0; Y < Dly; ++Y, Row += RowSrc) {
    const auto* P = reinterpret_cast<const TColor32*>(Row);
    for (uint32_t X = 0; X < Dlx; ++X) {
      const TColor32 C = P[X];
      SB += C & 255;
      SG += (C >> 8) & 255;
      SR += (C >> 16) & 255;
      SA += C >> 24;
    }
  }
  // Example, 2 x 2 pixels of blue 200: SB = 800, R = 4194304, SB * R = 200 * 2^24, and shifting by
  // 24 gives 200. The other channels take the same byte via shifts and masks into place.
  const uint32_t R = 0x1000000u / (Dlx * Dly);
  return ((SA * R) & 0xFF000000u) | (((SR * R) >> 8) & 0xFF0000u) | (((SG * R) >> 16) & 0xFF00u) | ((SB * R) >> 24);
}

// Adds runs of at most 257 pixels of a row in 16-bit lanes (257 x 255 is the
// most a lane holds), then those sums into 32-bit lanes; equals the portable
// form for any block width.
TColor32 BlockAverage_SSE2(uint32_t Dlx, uint32_t Dly, intptr_t RowSrc, const TColor32* OffSrc) {
#if defined(__SSE2__)
  // Blocks beyond 2^24 pixels take the 64-bit path, as in the portable form.
  if (uint64_t(Dlx) * Dly > kReciprocalPixels) return BlockAverageLarge(Dlx, Dly, RowSrc, OffSrc);
  constexpr uint32_t kLaneRun = 257;
  const __m128i Zero = _mm_setzero_si128();
  __m128i Sum32 = Zero;
  const auto* Row = reinterpret_cast<const uint8_t*>(OffSrc);
  for (uint32_t Y = 0; Y < Dly; ++Y, Row += RowSrc) {
    const auto* P = reinterpret_cast<const TColor32*>(Row);
    for (uint32_t X0 = 0; X0 < Dlx; X0 += kLaneRun) {
      const uint32_t X1 = std::min(Dlx, X0 + kLaneRun);
      __m128i Sum16 = Zero;
      for (uint32_t X = X0; X < X1; ++X)
        Sum16 = _mm_add_epi16(Sum16, _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(P[X])), Zero));
      // Each run's 16-bit lanes are widened into 32-bit lanes before the next run could overflow
      // them; lane 0 holds blue and lane 3 alpha.
      Sum32 = _mm_add_epi32(Sum32, _mm_unpacklo_epi16(Sum16, Zero));
    }
  }
  alignas(16) uint32_t S4[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(S4), Sum32);
  // The reciprocal step is the portable form's, so both forms return the same pixel.
  const uint32_t R = 0x1000000u / (Dlx * Dly);
  return ((S4[3] * R) & 0xFF000000u) | (((S4[2] * R) >> 8) & 0xFF0000u) | (((S4[1] * R) >> 16) & 0xFF00u) |
         ((S4[0] * R) >> 24);
#else
  return BlockAverage_Pas(Dlx, Dly, RowSrc, OffSrc);
#endif
}

// Weights are held to 0..255 for the register combine, so a weight of 256 from the bilinear map
// acts as 255. Each horizontal pair is mixed by WX, then the two results by WY.
TColor32 InterpolatePixels_Pas(uint32_t WX, uint32_t WY, const TColor32* C11, const TColor32* C21) {
  WX = std::min(WX, 255u);
  WY = std::min(WY, 255u);
  const TColor32 Top = CombineReg(C11[0], C11[1], WX);
  const TColor32 Bottom = CombineReg(C21[0], C21[1], WX);
  return CombineReg(Top, Bottom, WY);
}

// Exact for weights 0..256: (A * W + B * (256 - W)) shr 8 per channel, twice.
TColor32 InterpolatePixels_SSE2(uint32_t WX, uint32_t WY, const TColor32* C11, const TColor32* C21) {
#if defined(__SSE2__)
  // Two adjacent pixels of each row are widened to 16-bit lanes; products stay within 16 bits
  // since 255 * 256 is 65280 and the two shares add up to 256.
  const __m128i Zero = _mm_setzero_si128();
  // Lanes 0-3: C11 (or C21), lanes 4-7: the pixel after it.
  const __m128i A = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(C11)), Zero);
  const __m128i B = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(C21)), Zero);
  const int16_t Wx = static_cast<int16_t>(WX), Wx1 = static_cast<int16_t>(256 - WX);
  const __m128i WXV = _mm_set_epi16(Wx1, Wx1, Wx1, Wx1, Wx, Wx, Wx, Wx);
  __m128i PA = _mm_mullo_epi16(A, WXV);
  __m128i PB = _mm_mullo_epi16(B, WXV);
  // Adds the second pixel's weighted lanes onto the first's and drops 8 bits, leaving the mixed
  // row in lanes 0-3.
  PA = _mm_srli_epi16(_mm_add_epi16(PA, _mm_srli_si128(PA, 8)), 8);  // top in lanes 0-3
  PB = _mm_srli_epi16(_mm_add_epi16(PB, _mm_srli_si128(PB, 8)), 8);  // bottom in lanes 0-3
  const __m128i WYV = _mm_set1_epi16(static_cast<int16_t>(WY));
  const __m128i WY1V = _mm_set1_epi16(static_cast<int16_t>(256 - WY));
  __m128i R = _mm_add_epi16(_mm_mullo_epi16(PA, WYV), _mm_mullo_epi16(PB, WY1V));
  R = _mm_srli_epi16(R, 8);
  return static_cast<TColor32>(_mm_cvtsi128_si32(_mm_packus_epi16(R, Zero)));
#else
  uint32_t Result = 0;
  for (int Sh = 0; Sh < 32; Sh += 8) {
    const uint32_t Top = (((C11[0] >> Sh) & 255) * WX + ((C11[1] >> Sh) & 255) * (256 - WX)) >> 8;
    const uint32_t Bot = (((C21[0] >> Sh) & 255) * WX + ((C21[1] >> Sh) & 255) * (256 - WX)) >> 8;
    Result |= ((Top * WY + Bot * (256 - WY)) >> 8) << Sh;
  }
  return Result;
#endif
}

// Pairs of taps through 16-bit multiply-adds.
void AccumulateRows_SSE2(int32_t* Buf, const uint8_t* const* Rows, const int32_t* Ws, int32_t Count) {
  // Buf[K] += sum of Rows[q][K] * Ws[q] for Count bytes; K counts bytes, one int per byte.
  int32_t K = 0;
#if defined(__SSE2__)
  bool Fits = true;
  // madd multiplies 16-bit pairs, so the fast loop runs only when all four weights fit int16_t;
  // otherwise the scalar loop does everything.
  for (int T = 0; T < 4; ++T) Fits = Fits && Ws[T] >= INT16_MIN && Ws[T] <= INT16_MAX;
  if (Fits) {
    // Packs two weights into one 32-bit lane, the first in the low half, to match bytes
    // interleaved as row A, row B.
    auto Pair = [](int32_t A, int32_t B) {
      return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(B) << 16) | (static_cast<uint32_t>(A) & 0xFFFFu)));
    };
    const __m128i Zero = _mm_setzero_si128();
    const __m128i W01 = Pair(Ws[0], Ws[1]), W23 = Pair(Ws[2], Ws[3]);
    const uint8_t *R0 = Rows[0], *R1 = Rows[1], *R2 = Rows[2], *R3 = Rows[3];
    for (; K + 16 <= Count; K += 16) {
      const __m128i A = _mm_loadu_si128(reinterpret_cast<const __m128i*>(R0 + K));
      const __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(R1 + K));
      const __m128i C = _mm_loadu_si128(reinterpret_cast<const __m128i*>(R2 + K));
      const __m128i D = _mm_loadu_si128(reinterpret_cast<const __m128i*>(R3 + K));
      const __m128i ALo = _mm_unpacklo_epi8(A, Zero), AHi = _mm_unpackhi_epi8(A, Zero);
      const __m128i BLo = _mm_unpacklo_epi8(B, Zero), BHi = _mm_unpackhi_epi8(B, Zero);
      const __m128i CLo = _mm_unpacklo_epi8(C, Zero), CHi = _mm_unpackhi_epi8(C, Zero);
      const __m128i DLo = _mm_unpacklo_epi8(D, Zero), DHi = _mm_unpackhi_epi8(D, Zero);
      __m128i* P = reinterpret_cast<__m128i*>(Buf + K);
      auto Add = [&](int I, __m128i AB, __m128i CD) {
        const __m128i S = _mm_add_epi32(_mm_madd_epi16(AB, W01), _mm_madd_epi16(CD, W23));
        _mm_storeu_si128(P + I, _mm_add_epi32(_mm_loadu_si128(P + I), S));
      };
      // Interleaving rows A with B and C with D puts each byte's pair next to its weight pair;
      // madd then yields A*W0 + B*W1 per byte, and the four stores cover 16 ints.
      Add(0, _mm_unpacklo_epi16(ALo, BLo), _mm_unpacklo_epi16(CLo, DLo));
      Add(1, _mm_unpackhi_epi16(ALo, BLo), _mm_unpackhi_epi16(CLo, DLo));
      Add(2, _mm_unpacklo_epi16(AHi, BHi), _mm_unpacklo_epi16(CHi, DHi));
      Add(3, _mm_unpackhi_epi16(AHi, BHi), _mm_unpackhi_epi16(CHi, DHi));
    }
  }
#endif
  // The scalar tail finishes the bytes the 16-byte steps left, or all of them when the weights do
  // not fit 16 bits.
  for (; K < Count; ++K)
    Buf[K] += Rows[0][K] * Ws[0] + Rows[1][K] * Ws[1] + Rows[2][K] * Ws[2] + Rows[3][K] * Ws[3];
}


#if defined(__x86_64__) || defined(__i386__)
// Sixteen bytes of four rows per step in 256-bit registers.
__attribute__((target("avx2"))) void AccumulateRows_AVX2(int32_t* Buf, const uint8_t* const* Rows,
                                                          const int32_t* Ws, int32_t Count) {
  // The same sums as the SSE2 form, with the 16 bytes of each row widened into one 256-bit
  // register.
  int32_t K = 0;
  bool Fits = true;
  for (int T = 0; T < 4; ++T) Fits = Fits && Ws[T] >= INT16_MIN && Ws[T] <= INT16_MAX;
  if (Fits) {
    const __m256i W01 = _mm256_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(Ws[1]) << 16) | (static_cast<uint32_t>(Ws[0]) & 0xFFFFu)));
    const __m256i W23 = _mm256_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(Ws[3]) << 16) | (static_cast<uint32_t>(Ws[2]) & 0xFFFFu)));
    const uint8_t *R0 = Rows[0], *R1 = Rows[1], *R2 = Rows[2], *R3 = Rows[3];
    for (; K + 16 <= Count; K += 16) {
      const __m256i A = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(R0 + K)));
      const __m256i B = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(R1 + K)));
      const __m256i C = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(R2 + K)));
      const __m256i D = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(R3 + K)));
      // In-lane interleaving: Lo holds bytes 0-3 and 8-11, Hi bytes 4-7 and 12-15.
      const __m256i Lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(A, B), W01),
                                          _mm256_madd_epi16(_mm256_unpacklo_epi16(C, D), W23));
      const __m256i Hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(A, B), W01),
                                          _mm256_madd_epi16(_mm256_unpackhi_epi16(C, D), W23));
      __m256i* P = reinterpret_cast<__m256i*>(Buf + K);
      // Lo and Hi are in-lane interleaved, so 0x20 joins their low halves (bytes 0-7) and 0x31
      // their high halves (bytes 8-15) back into byte order.
      _mm256_storeu_si256(P, _mm256_add_epi32(_mm256_loadu_si256(P), _mm256_permute2x128_si256(Lo, Hi, 0x20)));
      _mm256_storeu_si256(P + 1,
                          _mm256_add_epi32(_mm256_loadu_si256(P + 1), _mm256_permute2x128_si256(Lo, Hi, 0x31)));
    }
  }
  for (; K < Count; ++K)
    Buf[K] += Rows[0][K] * Ws[0] + Rows[1][K] * Ws[1] + Rows[2][K] * Ws[2] + Rows[3][K] * Ws[3];
}
#endif

namespace {
// Asks the running processor, so a build on x86 still picks the AVX2 forms only where they can
// run.
bool HasAVX2() {
#if defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}
}  // namespace

// The default accumulate; in a build without SSE2 it runs only its scalar loop.
TAccumulateRowsProc AccumulateRows = AccumulateRows_SSE2;


// For each of Count destination columns, sums its taps' band entries times their weights into four
// ints, blue first.
void HorizontalSums_Pas(const TBufferEntry* Buffer, const int32_t* Start, const int32_t* Pos, const int32_t* Weight,
                        int32_t Count, int32_t* Out) {
  for (int32_t I = 0; I < Count; ++I, Out += 4) {
    int32_t SB = 0, SG = 0, SR = 0, SA = 0;
    for (int32_t T = Start[I]; T < Start[I + 1]; ++T) {
      const TBufferEntry& E = Buffer[Pos[T]];
      const int32_t W = Weight[T];
      SB += E.B * W;
      SG += E.G * W;
      SR += E.R * W;
      SA += E.A * W;
    }
    Out[0] = SB;
    Out[1] = SG;
    Out[2] = SR;
    Out[3] = SA;
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Two taps per step: their buffer entries side by side in one register.
__attribute__((target("avx2"))) void HorizontalSums_AVX2(const TBufferEntry* Buffer, const int32_t* Start,
                                                          const int32_t* Pos, const int32_t* Weight, int32_t Count,
                                                          int32_t* Out) {
  // Two taps per step: their entries share one 256-bit register, each lane multiplied by its tap's
  // weight, and the two halves are added at the end.
  for (int32_t I = 0; I < Count; ++I, Out += 4) {
    __m256i Acc = _mm256_setzero_si256();
    int32_t T = Start[I];
    const int32_t End = Start[I + 1];
    for (; T + 2 <= End; T += 2) {
      const __m256i E = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&Buffer[Pos[T]]))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(&Buffer[Pos[T + 1]])), 1);
      const __m256i W = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi32(Weight[T])),
                                                _mm_set1_epi32(Weight[T + 1]), 1);
      Acc = _mm256_add_epi32(Acc, _mm256_mullo_epi32(E, W));
    }
    __m128i S = _mm_add_epi32(_mm256_castsi256_si128(Acc), _mm256_extracti128_si256(Acc, 1));
    // A cluster with an odd tap count finishes with its last tap in 128 bits.
    if (T < End)
      S = _mm_add_epi32(S, _mm_mullo_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&Buffer[Pos[T]])),
                                           _mm_set1_epi32(Weight[T])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out), S);
  }
}
#endif

// The portable forms stay bound until start-up binds processor-specific ones.
THorizontalSumsProc HorizontalSums = HorizontalSums_Pas;

TBlockAverageFunc BlockAverage = BlockAverage_Pas;
TInterpolatePixelsFunc InterpolatePixels = InterpolatePixels_Pas;

// Runs once. Slot 0 is BlockAverage and slot 1 InterpolatePixels; the SSE2 forms are registered
// with the SSE2 feature as their requirement and RebindAll sets the bound pointers from the
// registry. The two kernel-pass routines are switched outside the registry.
void RegisterResamplerBindings() {
  static const bool Done = [] {
    TFunctionRegistry* Reg = CreateRegistry("B32_Resamplers bindings");
    Reg->AddImplementation(0, &BlockAverage_Pas);
    Reg->AddImplementation(1, &InterpolatePixels_Pas);
#if defined(__SSE2__)
    Reg->AddImplementation(0, &BlockAverage_SSE2, TCPUFeatures(1u << cfSSE2));
    Reg->AddImplementation(1, &InterpolatePixels_SSE2, TCPUFeatures(1u << cfSSE2));
#endif
    Reg->AddBinding(0, &BlockAverage);
    Reg->AddBinding(1, &InterpolatePixels);
    Reg->RebindAll();
    // The vertical pass of kernel resampling uses 256-bit registers where
    // the processor has them; both forms give the same sums.
    if (HasAVX2()) {
      // Both AVX2 forms are switched together; as the sums are integer, the result matches the
      // default forms.
      AccumulateRows = AccumulateRows_AVX2;
      HorizontalSums = HorizontalSums_AVX2;
    }
    return true;
  }();
  (void)Done;
}

// ---------------------------------------------------------------------------
// Bilinear and draft resampling

namespace {

// Two-tap map of one axis: Pos is the left (upper) pixel, Weight its share.
std::vector<TPointRec> BuildBilinearMap(int32_t DstLo, int32_t DstW, int32_t ClipLo, int32_t ClipW, int32_t SrcLo,
                                        int32_t SrcW, int32_t SrcHi, int32_t SrcLimit) {
  // For each clip column: the upper-left source index and its share of 256. The position is
  // clamped into the whole source bitmap (SrcLimit), not only into the rectangle.
  std::vector<TPointRec> Map(static_cast<size_t>(std::max(ClipW, 0)));
  const float Scale = S(static_cast<double>(SrcW) / DstW);
  for (int32_t I = 0; I < ClipW; ++I) {
    // Enlarging 2x (Scale 0.5) from SrcLo 0: I = 0 gives -0.25, clamped to 0, weight 256; I = 1
    // gives 0.25, position 0, weight 256 - 64 = 192.
    float F = S(SrcLo + (ClipLo + I - DstLo + 0.5) * Scale - 0.5);
    F = std::clamp(F, 0.0f, static_cast<float>(SrcLimit - 1));
    const int32_t Pos = static_cast<int32_t>(Floor(F));
    const double Frac = static_cast<double>(F) - Pos;
    Map[static_cast<size_t>(I)] = {Pos, 256 - static_cast<int32_t>(Round(Frac * 256))};
  }
  // Tail fix: keep the right neighbour inside the source rectangle.
  for (int32_t I = ClipW - 1; I >= 0 && Map[static_cast<size_t>(I)].Pos == SrcHi - 1; --I)
    Map[static_cast<size_t>(I)] = {Map[static_cast<size_t>(I)].Pos - 1, 0};
  return Map;
}

}  // namespace

// Bilinear stretch of the clipped area; the map tail fix keeps every second column and row inside
// SrcRect.
void StretchBilinear(TCustomBitmap32* Dst, TRect DstRect, TRect DstClip, TCustomBitmap32* Src, TRect SrcRect,
                     TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) {
  const std::vector<TPointRec> MapX =
      BuildBilinearMap(DstRect.Left, DstRect.Width(), DstClip.Left, DstClip.Width(), SrcRect.Left, SrcRect.Width(),
                       SrcRect.Right, Src->GetWidth());
  const std::vector<TPointRec> MapY =
      BuildBilinearMap(DstRect.Top, DstRect.Height(), DstClip.Top, DstClip.Height(), SrcRect.Top,
                       SrcRect.Height(), SrcRect.Bottom, Src->GetHeight());
  const TPixelCombiner Comb(Src, CombineOp, CombineCallBack);
  const TInterpolatePixelsFunc Interp = InterpolatePixels;
  const int32_t SW = Src->GetWidth();
  for (size_t J = 0; J < MapY.size(); ++J) {
    const TColor32* Row = Src->GetScanLine(MapY[J].Pos);
    const uint32_t WY = static_cast<uint32_t>(MapY[J].Weight);
    TColor32* D = Dst->GetPixelPtr(DstClip.Left, DstClip.Top + static_cast<int32_t>(J));
    for (size_t I = 0; I < MapX.size(); ++I) {
      const TColor32* C11 = Row + MapX[I].Pos;
      // C11 + SW is the same column one source row down, the bottom pair of the 2 x 2
      // neighbourhood.
      Comb.Put(Interp(static_cast<uint32_t>(MapX[I].Weight), WY, C11, C11 + SW), D[I]);
    }
  }
}

// Enlarging on either axis goes to bilinear, or to the separable kernel for a source under two
// pixels wide or high; pure shrinking averages boxes of source pixels.
void DraftResample(TCustomBitmap32* Dst, TRect DstRect, TRect DstClip, TCustomBitmap32* Src, TRect SrcRect,
                   TCustomKernel* Kernel, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) {
  const uint32_t SrcW = static_cast<uint32_t>(SrcRect.Width()), SrcH = static_cast<uint32_t>(SrcRect.Height());
  const uint32_t DstW = static_cast<uint32_t>(DstRect.Width()), DstH = static_cast<uint32_t>(DstRect.Height());
  if (DstW > SrcW || DstH > SrcH) {
    if (SrcW < 2 || SrcH < 2)
      SeparableResample(Dst, DstRect, DstClip, Src, SrcRect, Kernel, CombineOp, CombineCallBack);
    else
      StretchBilinear(Dst, DstRect, DstClip, Src, SrcRect, CombineOp, CombineCallBack);
    return;
  }
  const float ScaleX = S(static_cast<double>(SrcRect.Width()) / DstRect.Width());
  const float ScaleY = S(static_cast<double>(SrcRect.Height()) / DstRect.Height());
  // Where the clip starts inside the source, so boxes are counted from the clip's first column and
  // row.
  const int32_t OffX = static_cast<int32_t>(Trunc(static_cast<double>(DstClip.Left - DstRect.Left) * ScaleX));
  const int32_t OffY = static_cast<int32_t>(Trunc(static_cast<double>(DstClip.Top - DstRect.Top) * ScaleY));
  const int64_t FirstX = Trunc(ScaleX), FirstY = Trunc(ScaleY);
  const int64_t StepX = Trunc(static_cast<double>(ScaleX) * 65536), StepY = Trunc(static_cast<double>(ScaleY) * 65536);
  // Box edges in 16.16 steps: SrcW 10 over DstW 4 gives ScaleX 2.5, First 2 and Step 163840, so
  // the edges are 0, 2, 5, 7 and 10 and the boxes are 2, 3, 2 and 3 wide.
  auto Boundary = [](int64_t K, int64_t First, int64_t Step) -> int64_t {
    if (K == 0) return 0;
    if (K == 1) return First;
    return (K * Step) >> 16;
  };
  const TPixelCombiner Comb(Src, CombineOp, CombineCallBack);
  const TBlockAverageFunc Avg = BlockAverage;
  const intptr_t RowBytes = static_cast<intptr_t>(Src->GetWidth()) * 4;
  for (int32_t J = 0; J < DstClip.Height(); ++J) {
    const int64_t Y0 = Boundary(J, FirstY, StepY);
    // Single-precision scales can overshoot the rectangle by a pixel at its
    // far edge; blocks are kept inside it and never empty.
    const int32_t SY = std::min(SrcRect.Top + OffY + static_cast<int32_t>(Y0), SrcRect.Bottom - 1);
    // At least one row and never past SrcRect.Bottom.
    const uint32_t BlockH = static_cast<uint32_t>(
        std::clamp<int64_t>(Boundary(J + 1, FirstY, StepY) - Y0, 1, SrcRect.Bottom - SY));
    TColor32* D = Dst->GetPixelPtr(DstClip.Left, DstClip.Top + J);
    for (int32_t I = 0; I < DstClip.Width(); ++I) {
      const int64_t X0 = Boundary(I, FirstX, StepX);
      const int32_t SX = std::min(SrcRect.Left + OffX + static_cast<int32_t>(X0), SrcRect.Right - 1);
      const uint32_t BlockW = static_cast<uint32_t>(
          std::clamp<int64_t>(Boundary(I + 1, FirstX, StepX) - X0, 1, SrcRect.Right - SX));
      // Each box's average goes through the combiner into its destination pixel.
      Comb.Put(Avg(BlockW, BlockH, RowBytes, Src->GetPixelPtr(SX, SY)), D[I]);
    }
  }
}

// ---------------------------------------------------------------------------
// TNearestResampler

const TCustomResamplerClass& TNearestResampler::Class() {
  static const TResamplerClassOf<TNearestResampler> C("TNearestResampler");
  return C;
}

// All of the work is done by StretchNearest, including its exception for a source rectangle
// outside the source.
void TNearestResampler::Resample(TCustomBitmap32* Dst, TRect DstRect, TRect DstClip, TCustomBitmap32* Src,
                                 TRect SrcRect, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) {
  StretchNearest(Dst, DstRect, DstClip, Src, SrcRect, CombineOp, CombineCallBack);
}

TColor32 TNearestResampler::ReadUnsafe(int32_t X, int32_t Y) { return FBitmap->GetPixel(X, Y); }
TColor32 TNearestResampler::ReadSafe(int32_t X, int32_t Y) { return FBitmap->GetPixelS(X, Y); }
TColor32 TNearestResampler::ReadWrap(int32_t X, int32_t Y) { return FBitmap->GetPixelW(X, Y); }

// A point outside the clip takes the nearest edge pixel with its alpha cleared, so colour
// continues while coverage stops; inside the clip the pixel is returned as is.
TColor32 TNearestResampler::GetPixelTransparentEdge(int32_t X, int32_t Y) {
  // An empty clip has no edge pixel to extend: everything lies outside it.
  if (IsRectEmpty(FClipRect)) return 0;
  const int32_t CX = std::clamp(X, FClipRect.Left, FClipRect.Right - 1);
  const int32_t CY = std::clamp(Y, FClipRect.Top, FClipRect.Bottom - 1);
  const TColor32 C = FBitmap->GetPixel(CX, CY);
  return (CX != X || CY != Y) ? (C & 0x00FFFFFFu) : C;
}

// Binds the integer read once per sampling run, so each sample call makes no mode test.
void TNearestResampler::PrepareSampling() {
  TCustomResampler::PrepareSampling();
  switch (FPixelAccessMode) {
    case pamUnsafe: FGetSampleInt = &TNearestResampler::ReadUnsafe; break;
    case pamSafe: FGetSampleInt = &TNearestResampler::ReadSafe; break;
    case pamWrap: FGetSampleInt = &TNearestResampler::ReadWrap; break;
    case pamTransparentEdge: FGetSampleInt = &TNearestResampler::GetPixelTransparentEdge; break;
  }
}

TColor32 TNearestResampler::GetSampleInt(int32_t X, int32_t Y) { return (this->*FGetSampleInt)(X, Y); }

// Fixed and float coordinates are rounded to the nearest pixel; float is saturated into int32_t
// first.
TColor32 TNearestResampler::GetSampleFixed(TFixed X, TFixed Y) {
  return (this->*FGetSampleInt)(FixedRound(X), FixedRound(Y));
}

TColor32 TNearestResampler::GetSampleFloat(float X, float Y) {
  return (this->*FGetSampleInt)(Sat32(Round(X)), Sat32(Round(Y)));
}

// ---------------------------------------------------------------------------
// TLinearResampler and TDraftResampler

const TCustomResamplerClass& TLinearResampler::Class() {
  static const TResamplerClassOf<TLinearResampler> C("TLinearResampler");
  return C;
}

const TCustomResamplerClass& TDraftResampler::Class() {
  static const TResamplerClassOf<TDraftResampler> C("TDraftResampler");
  return C;
}

// The resampler owns its linear kernel and deletes it with itself.
TLinearResampler::TLinearResampler() : FLinearKernel(new TLinearKernel()) {}

TLinearResampler::~TLinearResampler() { delete FLinearKernel; }

void TLinearResampler::Resample(TCustomBitmap32* Dst, TRect DstRect, TRect DstClip, TCustomBitmap32* Src,
                                TRect SrcRect, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) {
  const double SrcW = SrcRect.Width(), SrcH = SrcRect.Height();
  const double DstW = DstRect.Width(), DstH = DstRect.Height();
  // Bilinear only when both axes enlarge from at least two pixels; any shrinking or one-pixel axis
  // uses the separable path with the linear kernel.
  if (DstW > SrcW && DstH > SrcH && SrcW > 1 && SrcH > 1)
    StretchBilinear(Dst, DstRect, DstClip, Src, SrcRect, CombineOp, CombineCallBack);
  else
    SeparableResample(Dst, DstRect, DstClip, Src, SrcRect, FLinearKernel, CombineOp, CombineCallBack);
}

void TDraftResampler::Resample(TCustomBitmap32* Dst, TRect DstRect, TRect DstClip, TCustomBitmap32* Src,
                               TRect SrcRect, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) {
  // Draft shares the linear kernel for its fallback on narrow sources.
  DraftResample(Dst, DstRect, DstClip, Src, SrcRect, FLinearKernel, CombineOp, CombineCallBack);
}

TColor32 TLinearResampler::ReadUnsafe(TFixed X, TFixed Y) { return FBitmap->GetPixelX(X, Y); }
TColor32 TLinearResampler::ReadSafe(TFixed X, TFixed Y) { return FBitmap->GetPixelXS(X, Y); }
TColor32 TLinearResampler::ReadWrap(TFixed X, TFixed Y) { return FBitmap->GetPixelXW(X, Y); }

// Bilinear sampling with a soft edge: within the clip an ordinary interpolation, in a one-pixel
// ring around it a blend in which the pixels on the outer side lose their alpha, beyond that
// transparent 0.
TColor32 TLinearResampler::GetPixelTransparentEdge(TFixed X, TFixed Y) {
  if (IsRectEmpty(FClipRect)) return 0;
  const int32_t R = FClipRect.Right - 1, B = FClipRect.Bottom - 1;
  const int32_t I = X >> 16, J = Y >> 16;
  if (I >= FClipRect.Left && I < R && J >= FClipRect.Top && J < B)
    return FBitmap->InterpolateAt256(static_cast<int32_t>(static_cast<uint32_t>(X) >> 8),
                                     static_cast<int32_t>(static_cast<uint32_t>(Y) >> 8));
  // More than one pixel outside the clip there is nothing left to fade.
  if (I < FClipRect.Left - 1 || J < FClipRect.Top - 1 || I > R || J > B) return 0;
  auto Sign = [](int32_t V) { return (V > 0) - (V < 0); };
  // Neighbours are clamped into 0..R and 0..B, with Sign picking the side the second neighbour
  // lies on.
  const int32_t X1 = std::clamp(I, 0, R), X2 = std::clamp(I + Sign(X), 0, R);
  const int32_t Y1 = std::clamp(J, 0, B), Y2 = std::clamp(J + Sign(Y), 0, B);
  TColor32 C1 = FBitmap->GetPixel(X1, Y1), C2 = FBitmap->GetPixel(X2, Y1);
  TColor32 C3 = FBitmap->GetPixel(X1, Y2), C4 = FBitmap->GetPixel(X2, Y2);
  // At or left of the clip's left edge the left column is outside and loses alpha; on the last
  // column the right one does. Rows are treated the same way.
  if (X <= static_cast<int32_t>(static_cast<uint32_t>(FClipRect.Left) << 16)) {
    C1 &= 0x00FFFFFFu;
    C3 &= 0x00FFFFFFu;
  } else if (I == R) {
    C2 &= 0x00FFFFFFu;
    C4 &= 0x00FFFFFFu;
  }
  if (Y <= static_cast<int32_t>(static_cast<uint32_t>(FClipRect.Top) << 16)) {
    C1 &= 0x00FFFFFFu;
    C2 &= 0x00FFFFFFu;
  } else if (J == B) {
    C3 &= 0x00FFFFFFu;
    C4 &= 0x00FFFFFFu;
  }
  // The weights come from the inverted fraction byte (xor with 255) looked up in GammaEncodeTable.
  const uint32_t WX = GammaEncodeTable[((static_cast<uint32_t>(X) >> 8) & 255) ^ 255];
  const uint32_t WY = GammaEncodeTable[((static_cast<uint32_t>(Y) >> 8) & 255) ^ 255];
  return CombineReg(CombineReg(C1, C2, WX), CombineReg(C3, C4, WX), WY);
}

void TLinearResampler::PrepareSampling() {
  TCustomResampler::PrepareSampling();
  switch (FPixelAccessMode) {
    case pamUnsafe: FGetSampleFixed = &TLinearResampler::ReadUnsafe; break;
    case pamSafe: FGetSampleFixed = &TLinearResampler::ReadSafe; break;
    case pamWrap: FGetSampleFixed = &TLinearResampler::ReadWrap; break;
    case pamTransparentEdge: FGetSampleFixed = &TLinearResampler::GetPixelTransparentEdge; break;
  }
}

TColor32 TLinearResampler::GetSampleFixed(TFixed X, TFixed Y) { return (this->*FGetSampleFixed)(X, Y); }

// Float coordinates go to 16.16 through Round and saturation, then to the bound fixed read.
TColor32 TLinearResampler::GetSampleFloat(float X, float Y) {
  return (this->*FGetSampleFixed)(Sat32(Round(static_cast<double>(X) * 65536)),
                                  Sat32(Round(static_cast<double>(Y) * 65536)));
}

// ---------------------------------------------------------------------------
// TKernelResampler

const TCustomResamplerClass& TKernelResampler::Class() {
  static const TResamplerClassOf<TKernelResampler> C("TKernelResampler");
  return C;
}

// Starts with a box kernel and a weight table of 32 rows.
TKernelResampler::TKernelResampler() : FKernel(new TBoxKernel()), FTableSize(32) {}

TKernelResampler::~TKernelResampler() { delete FKernel; }

float TKernelResampler::GetWidth() { return FKernel->GetWidth(); }

void TKernelResampler::Resample(TCustomBitmap32* Dst, TRect DstRect, TRect DstClip, TCustomBitmap32* Src,
                                TRect SrcRect, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack) {
  SeparableResample(Dst, DstRect, DstClip, Src, SrcRect, FKernel, CombineOp, CombineCallBack);
}

void TKernelResampler::Resample(TCustomBitmap32* Dst, TRect DstRect, TRect DstClip, TCustomBitmap32* Src,
                                TRect SrcRect, TDrawMode CombineOp, const TPixelCombineEvent& CombineCallBack,
                                const TKernelColumns& Columns) {
  SeparableResample(Dst, DstRect, DstClip, Src, SrcRect, FKernel, CombineOp, CombineCallBack, &Columns);
}

// Takes ownership of Value and deletes the old kernel; nil or the current kernel is ignored.
void TKernelResampler::SetKernel(TCustomKernel* Value) {
  if (!Value || Value == FKernel) return;
  delete FKernel;
  FKernel = Value;
  Changed();
}

std::string TKernelResampler::GetKernelClassName() const { return FKernel->ClassName(); }

// Looks the name up in the kernel list; an empty, unchanged or unknown name leaves the kernel as
// it is.
void TKernelResampler::SetKernelClassName(const std::string& Value) {
  if (Value.empty() || Value == FKernel->ClassName()) return;
  const TKernelClass* C = KernelList()->Find(Value);
  if (!C) return;
  delete FKernel;
  FKernel = C->Create();
  Changed();
}

void TKernelResampler::SetKernelMode(TKernelMode Value) {
  if (Value != FKernelMode) {
    FKernelMode = Value;
    Changed();
  }
}

// At least 2 rows, since the table fractions divide by TableSize - 1.
void TKernelResampler::SetTableSize(int32_t Value) {
  if (Value < 2) Value = 2;
  if (Value != FTableSize) {
    FTableSize = Value;
    Changed();
  }
}

// Besides the access mode: the kernel class name as a string, the kernel itself as an object, the
// kernel mode by name and the table size.
std::vector<TPropInfo> TKernelResampler::GetPublishedProperties() const {
  std::vector<TPropInfo> P = TCustomResampler::GetPublishedProperties();
  P.push_back(TPropInfo{"KernelClassName", tkString,
                        [](const TObject* O) {
                          return TPropValue(dynamic_cast<const TKernelResampler*>(O)->GetKernelClassName());
                        },
                        [](TObject* O, const TPropValue& V) {
                          dynamic_cast<TKernelResampler*>(O)->SetKernelClassName(std::get<std::string>(V));
                        },
                        {}});
  P.push_back(TPropInfo{"Kernel", tkClass, {}, {}, [](const TObject* O) -> TPersistent* {
                          return dynamic_cast<const TKernelResampler*>(O)->GetKernel();
                        }});
  P.push_back(EnumProp("KernelMode", &TKernelResampler::GetKernelMode, &TKernelResampler::SetKernelMode,
                       kKernelModeNames));
  P.push_back(IntProp("TableSize", &TKernelResampler::GetTableSize, &TKernelResampler::SetTableSize));
  return P;
}

namespace {

// The kernel's radius in whole taps for point sampling. The weight arrays
// hold 16 taps on each side, so wider kernels are cut off there.
constexpr int32_t kMaxSampleRadius = 16;

// Width rounded up to whole taps: 2.5 gives 3, a width of 20 is cut to 16, and a width that is not
// positive, or NaN, gives 0.
int32_t SampleRadius(TCustomKernel* K) {
  const double W = std::ceil(static_cast<double>(K->GetWidth()));
  if (!(W > 0)) return 0;
  return static_cast<int32_t>(std::min<double>(W, kMaxSampleRadius));
}

}  // namespace

// Caches the outer colour and, in a table mode, fills FTableSize + 1 rows of 2W + 1 weights, row R
// holding the taps for fraction R / (TableSize - 1).
void TKernelResampler::PrepareSampling() {
  TCustomResampler::PrepareSampling();
  FOuterColor = FBitmap->GetOuterColor();
  const int32_t W = SampleRadius(FKernel);
  if (FKernelMode == kmTableNearest || FKernelMode == kmTableLinear) {
    FWeightTable = std::make_unique<TIntegerMap>(2 * W + 1, FTableSize + 1);
    for (int32_t R = 0; R <= FTableSize; ++R) {
      // With TableSize 32, row 31 is fraction 1.0; row 32 lies past it so kmTableLinear always has
      // a next row to read.
      const float F = S(static_cast<double>(R) / (FTableSize - 1));
      int32_t* Row = FWeightTable->GetValPtr(0, R);
      int32_t Sum = 0;
      for (int32_t T = -W; T <= W; ++T) {
        Row[T + W] = static_cast<int32_t>(Round(static_cast<double>(FKernel->Filter(S(T + static_cast<double>(F)))) * 256));
        Sum += Row[T + W];
      }
      // The centre tap absorbs the rounding error, so each row adds up to 256.
      Row[W] -= Sum - 256;
    }
  }
}

// The weight table lives only between PrepareSampling and FinalizeSampling.
void TKernelResampler::FinalizeSampling() {
  if (FKernelMode == kmTableNearest || FKernelMode == kmTableLinear) {
    FWeightTable.reset();
  }
  TCustomResampler::FinalizeSampling();
}

// A kernel sample at a float point: taps T from -W to W on each axis read pixel X0 + T with weight
// Filter(T + DX), summed premultiplied and un-premultiplied at the end.
TColor32 TKernelResampler::GetSampleFloat(float X, float Y) {
  constexpr int32_t M = kMaxSampleRadius;
  const int32_t W = SampleRadius(FKernel);
  // X0 = Ceil(X), so DX = X0 - X lies in [0, 1).
  const int32_t X0 = Sat32(Ceil(X)), Y0 = Sat32(Ceil(Y));
  int32_t LoX = -W, HiX = W, LoY = -W, HiY = W;
  bool Clipped = false;
  const TRect& Clip = FClipRect;
  // In pamSafe and pamTransparentEdge a centre outside the clip returns the outer colour or
  // transparent 0, and the tap ranges are cut to the clip. Example: Clip.Left 0, X0 1 and W 3 give
  // LoX -1.
  if (FPixelAccessMode == pamSafe || FPixelAccessMode == pamTransparentEdge) {
    if (X0 < Clip.Left || X0 > Clip.Right || Y0 < Clip.Top || Y0 > Clip.Bottom)
      return FPixelAccessMode == pamTransparentEdge ? 0 : FOuterColor;
    if (static_cast<int64_t>(X0) - W < Clip.Left) LoX = Clip.Left - X0;
    if (static_cast<int64_t>(X0) + W >= Clip.Right) HiX = Clip.Right - X0 - 1;
    if (static_cast<int64_t>(Y0) - W < Clip.Top) LoY = Clip.Top - Y0;
    if (static_cast<int64_t>(Y0) + W >= Clip.Bottom) HiY = Clip.Bottom - Y0 - 1;
    Clipped = LoX != -W || HiX != W || LoY != -W || HiY != W;
  }

  // Weights of taps -W..W, stored at index t + M.
  int32_t HBuf[2 * M + 1] = {}, VBuf[2 * M + 1] = {};
  // H and V point at the middle so they can be indexed by tap offset from -W to W.
  int32_t* H = HBuf + M;
  int32_t* V = VBuf + M;
  const float DX = S(static_cast<double>(X0) - X), DY = S(static_cast<double>(Y0) - Y);
  // The centre weight absorbs rounding so the taps add up to 256.
  auto Normalise = [W](int32_t* Wt) {
    int32_t Sum = 0;
    for (int32_t T = -W; T <= W; ++T) Sum += Wt[T];
    Wt[0] -= Sum - 256;
  };
  auto Weights = [&](float D, int32_t* Wt) {
    switch (FKernelMode) {
      case kmDynamic:
        for (int32_t T = -W; T <= W; ++T)
          Wt[T] = static_cast<int32_t>(Round(static_cast<double>(FKernel->Filter(S(T + static_cast<double>(D)))) * 256));
        Normalise(Wt);
        break;
      case kmTableNearest: {
        // Uses the nearest table row: D 0.5 with TableSize 32 rounds 15.5 to row 16.
        const int32_t* Row =
            FWeightTable->GetValPtr(0, static_cast<int32_t>(Round(static_cast<double>(D) * (FTableSize - 1))));
        for (int32_t T = -W; T <= W; ++T) Wt[T] = Row[T + W];
        break;
      }
      case kmTableLinear: {
        // Fixed-point row position: D 0.5 with TableSize 32 gives 15.5 * 65536, that is row 15
        // with Frac 32768, halfway to row 16. The weights step from one row toward the next by
        // Frac, with 0x7FFF added before dividing by 65536, and are normalised again.
        const int32_t P = static_cast<int32_t>(Round(static_cast<double>(D) * ((FTableSize - 1) * 65536.0)));
        const int32_t RowIdx = static_cast<int16_t>(static_cast<uint32_t>(P) >> 16);
        const int32_t Frac = P & 0xFFFF;
        const int32_t* Row = FWeightTable->GetValPtr(0, RowIdx);
        const int32_t* Next = Row + FWeightTable->GetWidth();
        for (int32_t T = -W; T <= W; ++T) {
          const int64_t Delta = static_cast<int64_t>(Next[T + W] - Row[T + W]) * Frac + 0x7FFF;
          Wt[T] = Row[T + W] + static_cast<int32_t>(Delta / 65536);
        }
        Normalise(Wt);
        break;
      }
    }
  };
  Weights(DX, H);
  Weights(DY, V);

  int64_t A = 0, R = 0, G = 0, B = 0;
  // Transparent pixels add nothing; others are premultiplied by their alpha, so alpha 128 and red
  // 200 add 100 * weight to red.
  auto AddPixel = [](TColor32 C, int32_t Wt, int64_t& RA, int64_t& RR, int64_t& RG, int64_t& RB) {
    const int32_t Al = static_cast<int32_t>(C >> 24);
    if (Al == 0) return;
    int32_t Cr = (C >> 16) & 255, Cg = (C >> 8) & 255, Cb = C & 255;
    if (Al != 255) {
      Cr = Al * Cr / 255;
      Cg = Al * Cg / 255;
      Cb = Al * Cb / 255;
    }
    RA += static_cast<int64_t>(Al) * Wt;
    RR += static_cast<int64_t>(Cr) * Wt;
    RG += static_cast<int64_t>(Cg) * Wt;
    RB += static_cast<int64_t>(Cb) * Wt;
  };
  const bool Wrap = FPixelAccessMode == pamWrap;
  // Wrapping into an empty clip has no pixel to read.
  if (Wrap && IsRectEmpty(Clip)) return FOuterColor;
  const TWrapProc WrapX = Wrap ? WrapFunctionFor(FBitmap->GetWrapMode()) : nullptr;
  const int32_t BW = FBitmap->GetWidth();
  for (int32_t J = LoY; J <= HiY; ++J) {
    if (V[J] == 0) continue;
    int64_t RA = 0, RR = 0, RG = 0, RB = 0;
    // Rows and columns wrap inside the clip by the bitmap's wrap mode; the other modes read X0 + T
    // directly.
    const int32_t Yy = Wrap ? WrapX(Y0 + J, Clip.Top, Clip.Bottom - 1) : Y0 + J;
    const TColor32* Row = FBitmap->GetBits() + static_cast<intptr_t>(Yy) * BW;
    for (int32_t I = LoX; I <= HiX; ++I) {
      const int32_t Xx = Wrap ? WrapX(X0 + I, Clip.Left, Clip.Right - 1) : X0 + I;
      AddPixel(Row[Xx], H[I], RA, RR, RG, RB);
    }
    A += RA * V[J];
    R += RR * V[J];
    G += RG * V[J];
    B += RB * V[J];
  }
  // In pamSafe, taps cut off by the clip take the outer colour at their own weights when that
  // colour has alpha, as if the bitmap were surrounded by it.
  if (FPixelAccessMode == pamSafe && Clipped && (FOuterColor >> 24) != 0) {
    for (int32_t J = -W; J <= W; ++J) {
      if (V[J] == 0) continue;
      int64_t RA = 0, RR = 0, RG = 0, RB = 0;
      for (int32_t I = -W; I <= W; ++I)
        if (I < LoX || I > HiX || J < LoY || J > HiY) AddPixel(FOuterColor, H[I], RA, RR, RG, RB);
      A += RA * V[J];
      R += RR * V[J];
      G += RG * V[J];
      B += RB * V[J];
    }
  }

  // The sums are 32-bit values scaled by 65536.
  auto Sixteen = [](int64_t Sum) {
    // Horizontal times vertical weights make 65536 equal to 1.0; the sum is rounded in 32 bits and
    // the int16_t cast keeps negative lobes negative. Example: A = 255 * 65536 gives 255.
    const uint32_t U = static_cast<uint32_t>(static_cast<uint32_t>(Sum) + 0x7FFFu) >> 16;
    return static_cast<int32_t>(static_cast<int16_t>(U));
  };
  const int32_t SA = Sixteen(A), SR = Sixteen(R), SG = Sixteen(G), SB = Sixteen(B);
  int32_t Ca, Cr, Cg, Cb;
  // Un-premultiplies by 255 / alpha: SA 128 and SR 64 give red 64 * 255 / 128 = 127. With range
  // checking values are clamped to 0..255, otherwise masked to their low byte; alpha 0 gives
  // black.
  if (FKernel->RangeCheck()) {
    auto Cl = [](int32_t V) { return std::clamp(V, 0, 255); };
    Ca = Cl(SA);
    if (Ca == 255) {
      Cr = Cl(SR), Cg = Cl(SG), Cb = Cl(SB);
    } else if (Ca > 0) {
      Cr = Cl(SR * 255 / Ca), Cg = Cl(SG * 255 / Ca), Cb = Cl(SB * 255 / Ca);
    } else {
      Cr = Cg = Cb = 0;
    }
  } else {
    Ca = SA & 255;
    if (Ca == 255) {
      Cr = SR & 255, Cg = SG & 255, Cb = SB & 255;
    } else if (Ca > 0) {
      Cr = (SR * 255 / Ca) & 255, Cg = (SG * 255 / Ca) & 255, Cb = (SB * 255 / Ca) & 255;
    } else {
      Cr = Cg = Cb = 0;
    }
  }
  return static_cast<TColor32>(Ca) << 24 | static_cast<TColor32>(Cr) << 16 | static_cast<TColor32>(Cg) << 8 |
         static_cast<TColor32>(Cb);
}
