#include "indexes/kept_pages.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace kelmora {
namespace {

struct Page {
  uint32_t position;
};

// Random puts, takes and erases against an ordered map. Positions come
// from a small range of page-size multiples, so runs of colliding slots
// form and deletions in their middle must shift later entries back: a
// fault there loses a page (a take that finds nothing) or keeps a stale one.
TEST(KeptPages, AgreesWithAMapThroughRandomChanges) {
  for (uint32_t step : {1u, 512u, 1024u, 65536u}) {
    TxbKeptPages<Page> kept;
    std::map<uint32_t, uint32_t> model;  // position -> the page's own note
    std::mt19937 rng(step);
    for (int i = 0; i < 200000; ++i) {
      const uint32_t position = step * (1 + rng() % 3000);
      switch (rng() % 4) {
        case 0:
        case 1:
          kept.Put(position, std::make_unique<Page>(Page{position + 7}));
          model[position] = position + 7;
          break;
        case 2: {
          std::unique_ptr<Page> page = kept.Take(position);
          auto it = model.find(position);
          ASSERT_EQ(page != nullptr, it != model.end()) << "step " << step << " position " << position;
          if (page) {
            EXPECT_EQ(page->position, it->second);
            model.erase(it);
          }
          break;
        }
        default:
          kept.Erase(position);
          model.erase(position);
      }
      ASSERT_EQ(kept.size(), model.size());
      if (i % 50000 == 49999 && step == 512) {
        kept.Clear();
        model.clear();
      }
    }
    for (const auto& [position, note] : model) {
      std::unique_ptr<Page> page = kept.Take(position);
      ASSERT_TRUE(page) << position;
      EXPECT_EQ(page->position, note);
    }
    EXPECT_TRUE(kept.empty());
  }
}

}  // namespace
}  // namespace kelmora
