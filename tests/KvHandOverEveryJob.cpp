// Linked into the test programs of the conversion road: every job is handed
// to a pooled thread, however little work it carries, and sorts of colours
// are shared out from a few thousand places, so that the tests that compare
// one processor with several run the shared paths and not the calling
// thread alone. Tests of the hand-over rule set their own least.
#include "core/KvTuning.h"

namespace {

const TKvTuningOverride GHandOverEveryJob(&TKvTuning::MinJobNanoseconds, 0);
const TKvTuningOverride GShareSmallSorts(&TKvTuning::SortGrain, 2048);

}  // namespace
