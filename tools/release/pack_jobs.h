// Independent pieces of work run side by side: the packages of a release, the
// comparisons of its builds. Which thread runs which job and when never shows
// in what they make; reports come in the jobs' own order.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace pack {

// Runs job(i) for every i in order (a permutation of 0 .. order.size() - 1:
// the order the jobs start in) on up to `threads` threads at once. finished(i)
// is called on the calling thread for 0, 1, 2, ... each as soon as it and all
// before it are over, with what the job returned. Once a job has failed, the
// jobs not yet started are skipped (finished is not called for them). True
// when every job succeeded.
bool RunJobs(const std::vector<size_t>& order, unsigned threads,
             const std::function<bool(size_t)>& job,
             const std::function<void(size_t, bool)>& finished);

// The same for jobs 0 .. count - 1 started in that order, nothing reported.
bool RunJobs(size_t count, unsigned threads, const std::function<bool(size_t)>& job);

}  // namespace pack
