#include "core/KvDitherMethods.h"

#include <iterator>

#include "core/KvPalette.h"

namespace {

// Each kernel's taps by rows: the pixel's own row, then the rows below.
constexpr TKvDitherKernel FloydSteinbergKernel =
    KvDitherKernel(16, {{1, 0, 7},
                        {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}});

constexpr TKvDitherKernel JarvisJudiceNinkeKernel =
    KvDitherKernel(48, {{1, 0, 7}, {2, 0, 5},
                        {-2, 1, 3}, {-1, 1, 5}, {0, 1, 7}, {1, 1, 5}, {2, 1, 3},
                        {-2, 2, 1}, {-1, 2, 3}, {0, 2, 5}, {1, 2, 3}, {2, 2, 1}});

constexpr TKvDitherKernel BurkesKernel =
    KvDitherKernel(32, {{1, 0, 8}, {2, 0, 4},
                        {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2}});

// Sierra (three rows)
constexpr TKvDitherKernel SierraKernel =
    KvDitherKernel(32, {{1, 0, 5}, {2, 0, 3},
                        {-2, 1, 2}, {-1, 1, 4}, {0, 1, 5}, {1, 1, 4}, {2, 1, 2},
                        {-1, 2, 2}, {0, 2, 3}, {1, 2, 2}});

constexpr TKvDitherKernel TwoRowSierraKernel =
    KvDitherKernel(16, {{1, 0, 4}, {2, 0, 3},
                        {-2, 1, 1}, {-1, 1, 2}, {0, 1, 3}, {1, 1, 2}, {2, 1, 1}});

constexpr TKvDitherKernel SierraLiteKernel =
    KvDitherKernel(4, {{1, 0, 2},
                       {-1, 1, 1}, {0, 1, 1}});

constexpr TKvDitherKernel StuckiKernel =
    KvDitherKernel(42, {{1, 0, 8}, {2, 0, 4},
                        {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2},
                        {-2, 2, 1}, {-1, 2, 2}, {0, 2, 4}, {1, 2, 2}, {2, 2, 1}});

// Six eighths of the error, the rest is dropped on purpose.
constexpr TKvDitherKernel AtkinsonKernel =
    KvDitherKernel(8, {{1, 0, 1}, {2, 0, 1},
                       {-1, 1, 1}, {0, 1, 1}, {1, 1, 1},
                       {0, 2, 1}});

// The program's methods, row v for value v. A new method is a value of
// TKvDitherMethod and a row here; everything else that lists or runs the
// methods takes them from this table.
constexpr TKvDitherMethodInfo ProgramMethods[] = {
    {dmNone, "None", nullptr},
    {dmFloydSteinberg, "Floyd\xE2\x80\x93Steinberg", &FloydSteinbergKernel},  // en dash
    {dmJarvisJudiceNinke, "Jarvis, Judice & Ninke", &JarvisJudiceNinkeKernel},
    {dmBurkes, "Burkes", &BurkesKernel},
    {dmSierra, "Sierra", &SierraKernel},
    {dmTwoRowSierra, "Two-row Sierra", &TwoRowSierraKernel},
    {dmSierraLite, "Sierra Lite", &SierraLiteKernel},
    {dmStucki, "Stucki", &StuckiKernel},
    {dmAtkinson, "Atkinson", &AtkinsonKernel},
    {dmOrdered2x2, "Ordered 2x2", nullptr},
};

constexpr bool EachRowAtItsValue() {
  for (size_t v = 0; v < std::size(ProgramMethods); ++v)
    if (ProgramMethods[v].Method != v) return false;
  return true;
}
static_assert(EachRowAtItsValue(), "a method's row is at its value");
static_assert(std::size(ProgramMethods) <= 256, "a method's value is one byte");

// The methods in force; only TKvDitherMethodsOverride changes them.
constinit std::span<const TKvDitherMethodInfo> MethodsInForce = ProgramMethods;

}  // namespace

std::span<const TKvDitherMethodInfo> KvDitherMethods() { return MethodsInForce; }

const TKvDitherKernel* GetDitherKernel(TKvDitherMethod AMethod) {
  return AMethod < MethodsInForce.size() ? MethodsInForce[AMethod].Kernel : nullptr;
}

const TKvKernelWeights* GetKernelWeights(TKvDitherMethod AMethod) {
  const TKvDitherKernel* kernel = GetDitherKernel(AMethod);
  return kernel ? &kernel->Weights : nullptr;
}

TKvDitherMethodsOverride::TKvDitherMethodsOverride(const char* AName, const TKvDitherKernel* AKernel)
    : FSaved(MethodsInForce), FAll(FSaved.begin(), FSaved.end()) {
  if (FAll.size() >= 256) RaiseInternalError();
  FAll.push_back({static_cast<TKvDitherMethod>(FAll.size()), AName, AKernel});
  MethodsInForce = FAll;
}

TKvDitherMethodsOverride::~TKvDitherMethodsOverride() { MethodsInForce = FSaved; }
