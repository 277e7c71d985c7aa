#include "tools/common/pack_compare.h"

#include <map>

namespace pack {

bool CompareTrees(const GameTree& oldTree, const GameTree& newTree, TreeChanges* changes,
                  std::string* error) {
    *changes = TreeChanges();
    std::map<std::string, const TreeFile*> oldByPath;
    for (const auto& f : oldTree.files) oldByPath[FoldArchivePath(f.archivePath)] = &f;
    for (const auto& f : newTree.files) {
        auto it = oldByPath.find(FoldArchivePath(f.archivePath));
        if (it == oldByPath.end()) {
            changes->update.push_back(&f);
            changes->isNew.push_back(true);
            ++changes->added;
            continue;
        }
        const TreeFile* old = it->second;
        oldByPath.erase(it);
        bool same = false;
        if (old->archivePath == f.archivePath && old->size == f.size &&
            !SameContent(old->diskPath, f.diskPath, &same, error)) {
            return false;
        }
        if (same) {
            ++changes->unchanged;
        } else {
            changes->update.push_back(&f);
            changes->isNew.push_back(false);
            ++changes->changed;
        }
    }
    // What is left of the old tree is gone from the new one.
    for (const auto& f : oldTree.files) {
        if (oldByPath.count(FoldArchivePath(f.archivePath))) changes->gone.push_back(&f);
    }
    return true;
}

}  // namespace pack
