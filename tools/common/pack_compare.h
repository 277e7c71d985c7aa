// Two builds of a folder compared by content, the way the archive names files:
// paths match ignoring ASCII letter case, and a file whose name changed only in
// case counts as changed so that the new name arrives.
#pragma once

#include <string>
#include <vector>

#include "tools/common/pack_fs.h"

namespace pack {

struct TreeChanges {
    std::vector<const TreeFile*> update;  // new or changed, in the new tree's order
    std::vector<bool> isNew;              // per update entry
    std::vector<const TreeFile*> gone;    // the old tree's files the new one lacks
    size_t added = 0, changed = 0, unchanged = 0;
};

// Pointers refer into the two trees, which must outlive the result.
bool CompareTrees(const GameTree& oldTree, const GameTree& newTree, TreeChanges* changes,
                  std::string* error);

}  // namespace pack
