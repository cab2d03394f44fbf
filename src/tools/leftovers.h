#pragma once
// What an interrupted rewrite (power loss, a killed process) left beside a
// table: the work folders of table maintenance and of the table tools.
// Opening a table finishes or throws away such folders by itself (see
// engine/file/work_folder.h); these functions let the opener and the
// command line look first and say what is found and what becomes of it,
// so that nothing goes unnoticed.

#include <string>
#include <vector>

#include "engine/file/work_folder.h"

namespace kelmora {

using TxbLeftover = TxbWorkFolder::Leftover;

// The work folders beside tablePath, in name order.
std::vector<TxbLeftover> FindLeftovers(const std::string& tablePath);
// Finishes or throws away what FindLeftovers reports (the same as the next
// open does) and returns what was found before.
std::vector<TxbLeftover> ResolveLeftovers(const std::string& tablePath);
// One line for the user about a leftover.
std::string DescribeLeftover(const TxbLeftover& leftover);
// One line for the user about what ResolveLeftovers would do with it, to
// ask before anything is done.
std::string DescribeLeftoverPlan(const TxbLeftover& leftover);
// Whether ResolveLeftovers would change or delete anything for it (live
// and damaged folders are left alone).
bool LeftoverNeedsWork(const TxbLeftover& leftover);

}  // namespace kelmora
