// The registration order against its golden copy, tests/data/registry-order.txt.
// The order is what the user sees: the Platform list, each platform's Screen
// list, and the importer ranking, whose ties follow the order the importers
// registered in. A failure names each entry that moved, appeared or went.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "app/KvDestEngines.h"
#include "app/KvSourceEngines.h"
#include "importers/KvImporterUnits.h"

namespace {

// One line of the order, as the golden file writes it and as messages name it:
// platform "Agat", screen "Agat" / "64x64x4", importer "TKvAgatSourceEngine".
std::string Quoted(const std::string& AName) { return "\"" + AName + "\""; }

std::vector<std::string> RegistryOrder() {
  InitializeImporters();
  std::vector<std::string> order;
  TKvDestEngineList& platforms = DestEngineList();
  for (int p = 0; p < platforms.GetCount(); ++p) {
    order.push_back("platform " + Quoted(platforms.GetString(p)));
    const TKvDestSubTypes& modes = platforms.GetSubTypes(p);
    for (int m = 0; m < modes.GetCount(); ++m)
      order.push_back("screen " + Quoted(platforms.GetString(p)) + " / " + Quoted(modes.GetString(m)));
  }
  for (const TKvSourceEngineClass* c : SourceEngineClasses()) order.push_back("importer " + Quoted(c->GetClassName()));
  return order;
}

// The golden file's entries; blank lines and lines starting with "#" are
// comments.
std::vector<std::string> GoldenOrder() {
  std::ifstream file(KV_TEST_DATA_DIR "/registry-order.txt");
  EXPECT_TRUE(file) << "cannot read tests/data/registry-order.txt";
  std::vector<std::string> order;
  for (std::string line; std::getline(file, line);)
    if (!line.empty() && line[0] != '#') order.push_back(line);
  return order;
}

// What differs between AGolden and AActual, one line per entry: the entries
// outside their longest common subsequence moved (named with their new and
// old predecessors, or as following the entry they followed before), are
// new, or are gone.
std::vector<std::string> OrderChanges(const std::vector<std::string>& AGolden, const std::vector<std::string>& AActual) {
  const size_t n = AGolden.size(), m = AActual.size();
  std::vector<std::vector<int>> common(n + 1, std::vector<int>(m + 1, 0));
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      common[i][j] = AGolden[i] == AActual[j] ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
  std::vector<bool> keptGolden(n, false), keptActual(m, false);
  for (size_t i = 0, j = 0; i < n && j < m;) {
    if (AGolden[i] == AActual[j]) {
      keptGolden[i++] = keptActual[j++] = true;
    } else if (common[i + 1][j] >= common[i][j + 1]) {
      ++i;
    } else {
      ++j;
    }
  }
  auto after = [](const std::vector<std::string>& AList, size_t AIndex) {
    return AIndex == 0 ? std::string("at the start") : "after " + AList[AIndex - 1];
  };
  std::vector<std::string> changes;
  for (size_t j = 0; j < m; ++j) {
    if (keptActual[j]) continue;
    const auto was = std::find(AGolden.begin(), AGolden.end(), AActual[j]);
    const std::string now = after(AActual, j);
    if (was == AGolden.end()) {
      changes.push_back("new: " + AActual[j] + ", " + now);
      continue;
    }
    const std::string before = after(AGolden, static_cast<size_t>(was - AGolden.begin()));
    changes.push_back("moved: " + AActual[j] + ", " +
                      (now == before ? "with the entry before it" : "now " + now + " (the golden order has it " + before + ")"));
  }
  for (size_t i = 0; i < n; ++i)
    if (!keptGolden[i] && std::find(AActual.begin(), AActual.end(), AGolden[i]) == AActual.end())
      changes.push_back("gone: " + AGolden[i]);
  return changes;
}

TEST(KvRegistrationOrder, MatchesTheGoldenOrder) {
  const std::vector<std::string> changes = OrderChanges(GoldenOrder(), RegistryOrder());
  std::string report;
  for (const std::string& c : changes) report += "\n  " + c;
  EXPECT_TRUE(changes.empty()) << "the registration order differs from tests/data/registry-order.txt; change the "
                                  "file only for a deliberate change of order:"
                               << report;
}

// The report itself: a unit that moves is named as moved, with both places;
// an insertion and a removal are named as such.
TEST(KvRegistrationOrder, ChangesNameTheEntriesThatMoved) {
  const std::vector<std::string> golden = {"a", "b", "c", "d", "e"};
  struct {
    std::vector<std::string> Actual;
    std::vector<std::string> Changes;
  } cases[] = {
      {{"a", "b", "c", "d", "e"}, {}},
      {{"a", "c", "d", "b", "e"}, {"moved: b, now after d (the golden order has it after a)"}},
      {{"a", "d", "e", "b", "c"},
       {"moved: b, now after e (the golden order has it after a)", "moved: c, with the entry before it"}},
      {{"a", "b", "x", "c", "d", "e"}, {"new: x, after b"}},
      {{"a", "b", "d", "e"}, {"gone: c"}},
      {{"e", "a", "b", "c", "d"}, {"moved: e, now at the start (the golden order has it after d)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(OrderChanges(golden, c.Actual), c.Changes) << testing::PrintToString(c.Actual);
}

}  // namespace
