#include "tools/release/pack_release.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <system_error>
#include <thread>

#include "delta/delta_format.h"
#include "platform/file.h"
#include "tools/common/pack_compare.h"
#include "tools/common/pack_interrupt.h"
#include "tools/common/pack_json.h"
#include "tools/common/pack_output.h"
#include "tools/common/pack_path.h"
#include "tools/common/pack_progress.h"
#include "tools/release/pack_archive.h"
#include "tools/release/pack_deflate.h"
#include "tools/release/pack_delta.h"
#include "tools/release/pack_jobs.h"
#include "tools/release/pack_stamp.h"
#include "tools/release/pack_versionini.h"
#include "tools/release/pack_zipwriter.h"
#include "update/package_set.h"

namespace fs = std::filesystem;

namespace pack {
namespace {

// Files the updater itself owns in the installation folder: a loose file of
// that name would be taken for the updater's own, or overwritten by it.
// (Version.ini is the build's own record of its version: left out, not refused.)
const char* const kReservedNames[] = {"data.kvh",   "data.kvf",   "update.kvh",       "update.kvf",
                                      "delete.lst", "update.log", "kelvraupdate.lock"};

// "package 3 (build 4 -> build 5)": how messages name a step.
std::string StepName(size_t package) {
    return "package " + std::to_string(package) + " (build " + std::to_string(package + 1) +
           " -> build " + std::to_string(package + 2) + ")";
}

// A folder made under a temporary name and removed again unless it was put
// in place.
class Staging {
  public:
    explicit Staging(const std::string& target)
        : m_target(target), m_path(platform::TemporaryPathBeside(target)), m_cleanup(m_path) {}
    ~Staging() {
        if (!m_placed) {
            std::error_code ec;
            fs::remove_all(FsPath(m_path), ec);
        }
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    const std::string& path() const { return m_path; }
    bool Make(std::string* error) {
        if (EnsureFolder(m_path, error)) return true;
        *error = m_target + ": cannot make a folder beside it to work in: " + *error;
        return false;
    }
    void Placed() {
        m_placed = true;
        m_cleanup.Unregister();
    }

  private:
    std::string m_target;
    std::string m_path;
    InterruptCleanup m_cleanup;
    bool m_placed = false;
};

// A target may be replaced when it is missing, an empty folder or (allowRelease)
// an earlier release.
bool TargetFree(const std::string& target, bool allowRelease, std::string* error) {
    std::error_code ec;
    const fs::path folder = FsPath(target);
    if (!fs::exists(fs::symlink_status(folder, ec))) return true;
    if (!fs::is_directory(folder, ec)) {
        *error = target + ": exists and is not a folder";
        return false;
    }
    if (fs::is_empty(folder, ec)) return true;
    if (allowRelease && fs::exists(folder / "release.json", ec)) return true;
    *error = target + ": exists and is not empty" +
             (allowRelease ? " (nor an earlier release with its release.json)"
                           : " (an installation is never written over)");
    return false;
}

// Moves the staged folder to target; what was there (empty, or an earlier
// release) goes only once the new one is in place.
bool Place(Staging& staged, const std::string& target, std::string* error) {
    std::error_code ec;
    std::string aside;
    InterruptCleanup asideCleanup;
    const fs::path folder = FsPath(target);
    {
        // The two renames as one step for an interrupt: it comes before them
        // or after both.
        CreationGate gate;
        if (fs::exists(fs::symlink_status(folder, ec))) {
            if (fs::is_empty(folder, ec)) {
                fs::remove(folder, ec);
            } else {
                aside = platform::TemporaryPathBeside(target);
                fs::rename(folder, FsPath(aside), ec);
            }
            if (ec) {
                *error = target + ": cannot move the old one aside: " + ec.message();
                return false;
            }
        }
        fs::rename(FsPath(staged.path()), folder, ec);
        if (ec) {
            *error = target + ": cannot move the finished folder into place: " + ec.message();
            if (!aside.empty()) fs::rename(FsPath(aside), folder, ec);
            return false;
        }
        staged.Placed();
        if (!aside.empty()) asideCleanup.Register(aside);
    }
    platform::SyncDirectory(platform::ParentFolder(target));
    if (!aside.empty()) fs::remove_all(FsPath(aside), ec);
    RemoveLeftoversOfDeadRuns(target);
    return true;
}

int64_t LatestTime(const std::vector<const TreeFile*>& files) {
    int64_t latest = 0;
    for (const TreeFile* f : files) latest = std::max(latest, f->mtime);
    return latest;
}

std::vector<std::string> Relatives(const std::vector<const TreeFile*>& files, bool isNew,
                                   const std::vector<bool>& flags, const std::string& prefix) {
    std::vector<std::string> out;
    for (size_t i = 0; i < files.size(); ++i) {
        if (flags.empty() || flags[i] == isNew) out.push_back(prefix + files[i]->relative);
    }
    return out;
}

struct PackageEntry {
    std::string diskPath;
    ZipEntryInfo info;
    bool stored = false;
};

// How the steps made at the same time share the machine.
struct StepShare {
    unsigned threads = 1;  // each package's pool
    CoreShare* cores = nullptr;
    uint64_t memoryBudget = kDefaultMemoryBudget;  // each package's pool
};

bool WritePackage(const std::string& path, const std::vector<PackageEntry>& entries,
                  const StepShare& share, ReleaseStep* step, std::string* error) {
    ZipWriter zip;
    if (!zip.Open(path, error)) return false;
    std::vector<ZipWriter::Source> sources;
    for (const auto& e : entries) sources.push_back({e.diskPath, e.info, e.stored});
    if (!zip.AddAll(sources, share.threads, error, share.cores, share.memoryBudget)) return false;
    for (const auto& e : zip.entries()) {
        step->bytes += e.size;
        step->compressed += e.compressedSize;
    }
    if (!zip.Finish(error)) return false;
    step->entries = entries.size();
    step->packageBytes = zip.size();
    return true;
}

// The archive paths every earlier build had in data/ and the last one lacks:
// the last package's deletion list, each path once.
std::vector<const TreeFile*> GoneByTheEnd(const std::vector<ReleaseBuild>& builds) {
    std::set<std::string> kept, listed;
    for (const auto& f : builds.back().data.files) kept.insert(FoldArchivePath(f.archivePath));
    std::vector<const TreeFile*> gone;
    for (size_t b = 0; b + 1 < builds.size(); ++b) {
        for (const auto& f : builds[b].data.files) {
            std::string key = FoldArchivePath(f.archivePath);
            if (!kept.count(key) && listed.insert(key).second) gone.push_back(&f);
        }
    }
    return gone;
}

bool WriteText(const std::string& path, const std::string& text, std::string* error) {
    OutputFile out;
    return out.Open(path, error) && out.Write(text.data(), text.size(), error) && out.Commit(error);
}

// What one step ships, known before anything is written.
struct StepPlan {
    TreeChanges loose, data;
    std::vector<const TreeFile*> deleteList;  // the last step's only
    bool UpdatePair() const { return !data.update.empty() || loose.update.empty(); }
    size_t Entries() const {
        return loose.update.size() + (UpdatePair() ? 2 : 0) + (deleteList.empty() ? 0 : 1);
    }
};

// The update pair's data file: every new or changed body and its zero byte.
uint64_t UpdateDataBytes(const StepPlan& plan) {
    uint64_t bytes = 0;
    for (const TreeFile* f : plan.data.update) bytes += f->size + 1;
    return bytes;
}

// The steps compared and every check that needs no deflating: each step
// changes something, its entries fit a package, and every file it reads opens.
bool PlanSteps(const std::vector<ReleaseBuild>& builds, const ReleaseOptions& options,
               std::vector<StepPlan>* plans, std::string* error) {
    std::vector<std::string> problems;
    plans->assign(builds.size() - 1, StepPlan());
    // The comparisons read every file two neighbouring builds share: each
    // step's on a core of its own.
    std::vector<std::string> compareProblems(plans->size());
    RunJobs(plans->size(), options.threads, [&](size_t i) {
        StepPlan& plan = (*plans)[i];
        if (!CompareTrees(builds[i].loose, builds[i + 1].loose, &plan.loose, &compareProblems[i]) ||
            !CompareTrees(builds[i].data, builds[i + 1].data, &plan.data, &compareProblems[i])) {
            compareProblems[i] = StepName(i) + ": " + compareProblems[i];
        }
        return true;  // every step's problems are listed
    });
    // Each file that will be read once: (build number, file).
    std::vector<std::pair<size_t, const TreeFile*>> toRead;
    for (size_t i = 0; i + 1 < builds.size(); ++i) {
        StepPlan& plan = (*plans)[i];
        if (!compareProblems[i].empty()) {
            problems.push_back(compareProblems[i]);
            continue;
        }
        // A step that only removes files is no empty step: the builds differ.
        const bool same = plan.loose.update.empty() && plan.data.update.empty() &&
                          plan.loose.gone.empty() && plan.data.gone.empty();
        if (same && !options.allowEmpty) {
            problems.push_back(StepName(i) +
                               ": the two builds hold the same files, so the package would "
                               "change nothing (the same build given twice? --allow-empty "
                               "ships such a step anyway)");
        }
        if (UpdateDataBytes(plan) > 0xFFFFFFFFu) {
            problems.push_back(StepName(i) + ": the changes to data/ come to " +
                               std::to_string(UpdateDataBytes(plan)) +
                               " bytes, but update.kvf holds them in one package entry, "
                               "at most 4 GiB - 1 (spread the change over more steps)");
        }
        for (const TreeFile* f : plan.loose.update) toRead.emplace_back(i + 2, f);
        for (const TreeFile* f : plan.data.update) toRead.emplace_back(i + 2, f);
    }
    plans->back().deleteList = GoneByTheEnd(builds);
    for (size_t i = 0; i < plans->size(); ++i) {
        if ((*plans)[i].Entries() > 0xFFFF) {
            problems.push_back(StepName(i) + ": " + std::to_string((*plans)[i].Entries()) +
                               " entries; a package holds at most 65535");
        }
    }
    if (!options.gameDir.empty()) {
        for (const auto& f : builds.front().loose.files) toRead.emplace_back(1, &f);
        for (const auto& f : builds.front().data.files) toRead.emplace_back(1, &f);
    }
    std::set<std::string> opened;
    for (const auto& [build, f] : toRead) {
        if (!opened.insert(f->diskPath).second) continue;
        platform::File in;
        if (!in.Open(f->diskPath, platform::kRead)) {
            problems.push_back("build " + std::to_string(build) + ": " +
                               OsError(Shown(f->diskPath), "cannot be read", in.LastErrorCode()));
        }
    }
    if (problems.empty()) return true;
    *error = "the builds cannot make a release (nothing was written): " +
             Counted(problems.size(), "problem:", "problems:");
    for (const auto& p : problems) *error += "\n  " + p;
    return false;
}

// The changed loose files of a step that may go as deltas: large enough,
// and in the build before under the same name (letter case ignored, as the
// updater finds the file it applies to). Index into loose.update -> the old file.
std::map<size_t, const TreeFile*> DeltaCandidates(const ReleaseBuild& from,
                                                  const TreeChanges& loose,
                                                  const ReleaseOptions& options) {
    std::map<size_t, const TreeFile*> candidates;
    if (!options.delta) return candidates;
    std::map<std::string, const TreeFile*> before;
    for (const auto& f : from.loose.files) before.emplace(FoldArchivePath(f.archivePath), &f);
    for (size_t i = 0; i < loose.update.size(); ++i) {
        const TreeFile* f = loose.update[i];
        if (loose.isNew[i] || f->size < options.deltaMinBytes) continue;
        auto it = before.find(FoldArchivePath(f->archivePath));
        if (it != before.end()) candidates.emplace(i, it->second);
    }
    return candidates;
}

// The bytes a step moves, for progress: data/ passes twice (into the update
// pair, then deflated), loose files once, and a delta reads both versions.
uint64_t StepWorkBytes(const ReleaseBuild& from, const StepPlan& plan,
                       const ReleaseOptions& options) {
    uint64_t bytes = 0;
    for (const TreeFile* f : plan.data.update) bytes += 2 * f->size;
    for (const TreeFile* f : plan.loose.update) bytes += f->size;
    for (const auto& [i, old] : DeltaCandidates(from, plan.loose, options)) {
        bytes += old->size + plan.loose.update[i]->size;
    }
    return bytes;
}

// One package: the loose files and the data update between two builds.
bool MakeStep(const ReleaseBuild& from, const ReleaseBuild& to, const StepPlan& plan, int package,
              const std::string& work, const std::string& packagePath,
              const ReleaseOptions& options, const StepShare& share, ReleaseStep* step,
              std::string* error) {
    const TreeChanges& loose = plan.loose;
    const TreeChanges& data = plan.data;
    const std::map<size_t, const TreeFile*> deltas = DeltaCandidates(from, loose, options);
    std::vector<PackageEntry> entries;
    for (size_t i = 0; i < loose.update.size(); ++i) {
        const TreeFile* f = loose.update[i];
        auto candidate = deltas.find(i);
        if (candidate != deltas.end()) {
            const std::string deltaPath = work + "/delta" + std::to_string(i) + delta::kDeltaSuffix;
            LooseDelta made;
            if (!MakeLooseDelta(candidate->second->diskPath, f->diskPath, deltaPath, &made, error,
                                share.cores)) {
                return false;
            }
            Progress::Advance(candidate->second->size + f->size);
            if (made.made) {
                // The file's own deflating, counted above, is not done.
                Progress::Advance(f->size);
                entries.push_back({deltaPath,
                                   EntryFor(f->archivePath + delta::kDeltaSuffix,
                                            f->components.back(), f->mtime, f->executable),
                                   true});
                step->looseDelta.push_back(f->relative);
                continue;
            }
        }
        entries.push_back(
            {f->diskPath, EntryFor(f->archivePath, f->components.back(), f->mtime, f->executable)});
    }
    // The time of what the step brings, so the same builds give the same bytes.
    int64_t time = std::max(LatestTime(loose.update), LatestTime(data.update));
    if (time == 0) {
        for (const auto& f : to.data.files) time = std::max(time, f.mtime);
    }
    // The update pair when data/ changed, and in a step that changes nothing
    // else: an empty pair still records the version in the game's index.
    if (plan.UpdatePair()) {
        ArchiveOutput out;
        out.indexPath = work + "/update.kvh";
        out.dataPath = work + "/update.kvf";
        out.version = static_cast<uint32_t>(package + 2);
        ArchiveWritten written;
        if (!WriteArchive(data.update, {}, out, &written, error)) return false;
        entries.push_back({out.dataPath, EntryFor("update.kvf", "update.kvf", time, false)});
        entries.push_back({out.indexPath, EntryFor("update.kvh", "update.kvh", time, false)});
    }
    if (!plan.deleteList.empty()) {
        std::string text;
        for (const TreeFile* f : plan.deleteList) text += f->archivePath + "\r\n";
        const std::string listPath = work + "/delete.lst";
        if (!WriteText(listPath, text, error)) return false;
        entries.push_back({listPath, EntryFor("delete.lst", "delete.lst", time, false)});
    }
    step->package = package;
    step->looseNew = Relatives(loose.update, true, loose.isNew, "");
    step->looseChanged = Relatives(loose.update, false, loose.isNew, "");
    step->dataNew = Relatives(data.update, true, data.isNew, "data/");
    step->dataChanged = Relatives(data.update, false, data.isNew, "data/");
    step->deleted = Relatives(plan.deleteList, true, {}, "data/");
    return WritePackage(packagePath, entries, share, step, error);
}

// The first build as an installed game at version 1.
bool MakeGame(const ReleaseBuild& first, const std::string& game, std::string* error) {
    std::error_code ec;
    for (const auto& f : first.loose.files) {
        const std::string dest = game + "/" + f.relative;
        std::string folder;
        NarrowPath(FsPath(dest).parent_path(), &folder);  // made of narrow paths: held
        if (!EnsureFolder(folder, error)) return false;
        {
            CreationGate gate;
            fs::copy_file(FsPath(f.diskPath), FsPath(dest), fs::copy_options::overwrite_existing,
                          ec);
        }
        if (ec) {
            *error = dest + ": cannot copy " + f.diskPath + ": " + ec.message();
            return false;
        }
        SetModifiedTime(dest, f.mtime);
        Progress::Advance(f.size);
    }
    std::vector<const TreeFile*> files;
    for (const auto& f : first.data.files) files.push_back(&f);
    ArchiveOutput out;
    out.indexPath = game + "/data.kvh";
    out.dataPath = game + "/data.kvf";
    out.version = 1;
    out.gameIndex = true;
    ArchiveWritten written;
    if (!WriteArchive(files, first.data.folders, out, &written, error)) return false;
    return WriteText(game + "/Version.ini", "[Version]\r\nCheckVersion=2\r\nCurrentVersion=1\r\n",
                     error);
}

// A message about the work folder names where the result was going instead:
// the temporary name means nothing to the publisher.
std::string WithoutWorkFolder(std::string text, const std::string& work,
                              const std::string& target) {
    // As given, and as messages show it.
    for (const auto& [from, to] :
         {std::pair(work, target), std::pair(Shown(work), Shown(target))}) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
            text.replace(at, from.size(), to);
            at += to.size();
        }
    }
    return text;
}

}  // namespace

bool ReadBuilds(const std::vector<std::string>& roots, const ReleaseOptions& options,
                std::vector<ReleaseBuild>* builds, std::string* error) {
    std::vector<std::string> problems;
    auto note = [&](size_t i, const std::string& text) {
        problems.push_back("build " + std::to_string(i + 1) + ": " + text);
    };
    builds->assign(roots.size(), ReleaseBuild());
    for (size_t i = 0; i < roots.size(); ++i) {
        ReleaseBuild& b = (*builds)[i];
        b.root = roots[i];
        std::string why;
        std::error_code ec;
        if (!fs::is_directory(FsPath(roots[i]), ec)) {
            note(i, Shown(roots[i]) + ": no such folder");
            continue;
        }
        for (size_t j = 0; j < i; ++j) {
            if (fs::equivalent(FsPath(roots[j]), FsPath(roots[i]), ec)) {
                note(i, Shown(roots[i]) + ": the same folder as build " + std::to_string(j + 1) +
                            "; each version needs its own build");
                break;
            }
        }
        if (!fs::is_directory(FsPath(roots[i]) / "data", ec)) {
            note(i, Shown(roots[i]) +
                        ": no data/ folder (a build is its loose files and the resource tree "
                        "data/)");
        } else if (!ScanGameTree(roots[i] + "/data", options.codePage, &b.data, &why,
                                 options.scan)) {
            note(i, why);
        }
        ScanOptions loose = options.scan;
        loose.skipTopFolder = "data";
        if (!ScanGameTree(roots[i], options.codePage, &b.loose, &why, loose)) {
            note(i, why);
            continue;
        }
        std::vector<TreeFile> kept;
        for (auto& f : b.loose.files) {
            const std::string key = FoldArchivePath(f.archivePath);
            if (f.components.size() == 1 && key == "version.ini") {
                b.versionIni = f.diskPath;
                continue;
            }
            if (delta::IsDeltaName(f.components.back())) {
                note(i, Shown(f.diskPath) + ": names ending in " + delta::kDeltaSuffix +
                            " are kept for the deltas packages carry (the updater would "
                            "take the file for one)");
            }
            if (f.components.size() == 1 &&
                std::any_of(std::begin(kReservedNames), std::end(kReservedNames),
                            [&](const char* reserved) { return key == reserved; })) {
                note(i, Shown(f.diskPath) +
                            ": the updater keeps a file of that name in the installation folder");
            }
            kept.push_back(std::move(f));
        }
        b.loose.files = std::move(kept);
        if (!b.versionIni.empty()) {
            const std::string problem = VersionIniProblem(b.versionIni, static_cast<int>(i + 1));
            if (!problem.empty()) note(i, problem);
        }
    }
    if (problems.empty()) return true;
    *error =
        "the builds cannot make a release: " + Counted(problems.size(), "problem:", "problems:");
    for (const auto& p : problems) *error += "\n  " + p;
    return false;
}

bool MakeRelease(const std::vector<ReleaseBuild>& builds, const ReleaseOptions& options,
                 Release* release, std::string* error) {
    std::vector<StepPlan> plans;
    if (!CheckStub(options.stub, error) || !TargetFree(options.outDir, true, error) ||
        (!options.gameDir.empty() && !TargetFree(options.gameDir, false, error)) ||
        !PlanSteps(builds, options, &plans, error)) {
        return false;
    }
    *release = Release();
    Staging out(options.outDir);
    const std::string work = out.path() + "/work";
    if (!out.Make(error) || !EnsureFolder(out.path() + "/packages", error)) return false;

    // The steps share nothing but the builds they read, so several are made
    // at once: one step's serial work (its deltas, its update pair, its
    // writer, the tail of its largest file) leaves cores to the others. At
    // most options.threads encoders run at any time among them all, and each
    // package is the same whatever ran beside it.
    const size_t steps = static_cast<size_t>(kelvra::kPackageCount);
    const size_t atOnce = std::min<size_t>(steps, size_t{options.threads} + 1);
    CoreShare cores(options.threads);
    StepShare share;
    share.threads = options.threads;
    share.cores = &cores;
    share.memoryBudget = kDefaultMemoryBudget / atOnce;
    std::vector<uint64_t> stepBytes(steps);
    uint64_t totalBytes = 0;
    for (size_t i = 0; i < steps; ++i) {
        stepBytes[i] = StepWorkBytes(builds[i], plans[i], options);
        totalBytes += stepBytes[i];
    }
    if (!options.gameDir.empty()) {
        for (const auto& f : builds.front().loose.files) totalBytes += f.size;
        for (const auto& f : builds.front().data.files) totalBytes += f.size;
    }
    ProgressScope progress("release " + Shown(options.outDir), totalBytes);

    // The installation is copying, not deflating: made beside the packages
    // from the start, on a thread of its own.
    std::unique_ptr<Staging> game;
    std::string gameError;
    bool gameMade = true;
    std::thread gameMaker;
    if (!options.gameDir.empty()) {
        game = std::make_unique<Staging>(options.gameDir);
        gameMaker = std::thread([&] {
            gameMade = game->Make(&gameError) && MakeGame(builds.front(), game->path(), &gameError);
        });
    }
    struct JoinGame {
        std::thread& maker;
        ~JoinGame() {
            if (maker.joinable()) maker.join();
        }
    } joinGame{gameMaker};

    // The largest steps first, so that the small ones fill the cores around
    // them rather than leave one step's last blocks alone at the end.
    std::vector<size_t> order(steps);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return stepBytes[a] > stepBytes[b]; });
    std::vector<ReleaseStep> made(steps);
    std::vector<std::string> stepErrors(steps);
    std::vector<std::string> packagePaths;
    for (size_t i = 0; i < steps; ++i) {
        made[i].file = "packages/pkg" + std::to_string(i) + ".zip";
        packagePaths.push_back(out.path() + "/" + made[i].file);
    }
    std::string firstError;
    const bool stepsMade = RunJobs(
        order, static_cast<unsigned>(atOnce),
        [&](size_t i) {
            const std::string stepWork = work + "/step" + std::to_string(i);
            return EnsureFolder(stepWork, &stepErrors[i]) &&
                   MakeStep(builds[i], builds[i + 1], plans[i], static_cast<int>(i), stepWork,
                            packagePaths[i], options, share, &made[i], &stepErrors[i]);
        },
        [&](size_t i, bool ok) {
            if (!ok) {
                if (firstError.empty()) {
                    firstError = StepName(i) + ": " +
                                 WithoutWorkFolder(stepErrors[i], out.path(), options.outDir);
                }
                return;
            }
            if (options.progress != nullptr && firstError.empty()) {
                const ReleaseStep& step = made[i];
                std::fprintf(options.progress, "%s: %s, %llu bytes -> %llu\n", StepName(i).c_str(),
                             Counted(step.entries, "entry", "entries").c_str(),
                             static_cast<unsigned long long>(step.bytes),
                             static_cast<unsigned long long>(step.packageBytes));
                std::fflush(options.progress);
            }
        });
    if (!stepsMade) {
        // A step that failed after one skipped is reported too: the first of
        // those that ran.
        if (firstError.empty()) {
            for (size_t i = 0; i < steps && firstError.empty(); ++i) {
                if (!stepErrors[i].empty()) {
                    firstError = StepName(i) + ": " +
                                 WithoutWorkFolder(stepErrors[i], out.path(), options.outDir);
                }
            }
        }
        *error = firstError;
        return false;
    }
    release->steps = std::move(made);

    // Loose files cannot be removed by the updater: whatever an earlier build
    // had and the last one lacks stays in every updated installation.
    std::set<std::string> kept, listed;
    for (const auto& f : builds.back().loose.files) kept.insert(FoldArchivePath(f.archivePath));
    // From the latest build down, so the warning names the last build that had it.
    for (size_t b = builds.size() - 1; b-- > 0;) {
        for (const auto& f : builds[b].loose.files) {
            if (!kept.count(FoldArchivePath(f.archivePath)) &&
                listed.insert(FoldArchivePath(f.archivePath)).second) {
                release->leftBehind.push_back(f.relative);
                // A warning, not progress: --quiet keeps it.
                std::fprintf(stderr,
                             "kelvra-pack release: warning: %s (build %zu) is not in build %zu; "
                             "the updater cannot remove loose files, so it stays in updated "
                             "installations\n",
                             Shown(f.relative).c_str(), b + 1, builds.size());
            }
        }
    }

    NarrowPath(FsPath(options.stub).filename(), &release->updater);
    StampResult stamped;
    if (!StampUpdater(options.stub, packagePaths, out.path() + "/" + release->updater, false,
                      &stamped, error)) {
        *error = WithoutWorkFolder(*error, out.path(), options.outDir);
        return false;
    }
    release->updaterBytes = stamped.size;
    std::error_code ec;
    fs::remove_all(FsPath(work), ec);
    if (!WriteText(out.path() + "/release.json", ReleaseJson(*release, options), error)) {
        *error = WithoutWorkFolder(*error, out.path(), options.outDir);
        return false;
    }

    if (gameMaker.joinable()) gameMaker.join();
    if (!gameMade) {
        *error = WithoutWorkFolder(gameError, game->path(), options.gameDir);
        return false;
    }
    if (game && !Place(*game, options.gameDir, error)) {
        *error = WithoutWorkFolder(*error, game->path(), options.gameDir);
        return false;
    }
    return Place(out, options.outDir, error);
}

std::string ReleaseJson(const Release& release, const ReleaseOptions& options) {
    JsonWriter j;
    auto list = [&j](const char* key, const std::vector<std::string>& items) {
        j.Key(key).BeginArray();
        for (const auto& s : items) j.Path(s);
        j.EndArray();
    };
    j.BeginObject();
    j.Key("updater").Path(release.updater);
    j.Key("stub").Path(options.stub);
    j.Key("download_bytes").Number(release.updaterBytes);
    j.Key("game");
    if (options.gameDir.empty()) {
        j.Null();
    } else {
        j.Path(options.gameDir);
    }
    j.Key("packages").BeginArray();
    for (const auto& s : release.steps) {
        j.BeginObject();
        j.Key("package").Number(static_cast<uint64_t>(s.package));
        j.Key("from_version").Number(static_cast<uint64_t>(s.package + 1));
        j.Key("to_version").Number(static_cast<uint64_t>(s.package + 2));
        j.Key("file").String(s.file);
        j.Key("files").Number(s.entries);
        j.Key("bytes").Number(s.bytes);
        j.Key("compressed_bytes").Number(s.compressed);
        j.Key("package_bytes").Number(s.packageBytes);
        list("loose_new", s.looseNew);
        list("loose_changed", s.looseChanged);
        list("data_new", s.dataNew);
        list("data_changed", s.dataChanged);
        list("data_deleted", s.deleted);
        list("loose_delta", s.looseDelta);
        j.EndObject();
    }
    j.EndArray();
    list("loose_left_behind", release.leftBehind);
    j.EndObject();
    return j.Text();
}

}  // namespace pack
